#include "models/FilterDesign.h"
#include "ModelTestSupport.h"
#include "models/DcBlocker.h"
#include "models/TimeConstants.h"

#include <gtest/gtest.h>

#include <complex>
#include <functional>
#include <string>

namespace kestrune
{
namespace
{

using test::kPi;
using Complex = std::complex<double>;

// Settled gain in dB of `process` for a sine at f: a least-squares fit of
// sine and cosine over a quarter of a second after half a second of settling.
double measuredGainDb (const std::function<float (float)>& process, double f, double sampleRate)
{
    const double w = 2.0 * kPi * f / sampleRate;
    const auto settle = test::samplesOf (0.5, sampleRate), window = test::samplesOf (0.25, sampleRate);
    double ss = 0, cc = 0, sc = 0, ys = 0, yc = 0;
    for (std::int64_t i = 0; i < settle + window; ++i)
    {
        const double s = std::sin (w * static_cast<double> (i)), c = std::cos (w * static_cast<double> (i));
        const double y = process (static_cast<float> (0.5 * s));
        if (i < settle)
            continue;
        ss += s * s;
        cc += c * c;
        sc += s * c;
        ys += y * s;
        yc += y * c;
    }
    const double det = ss * cc - sc * sc;
    const double a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
    return 20.0 * std::log10 (std::hypot (a, b) / 0.5);
}

enum class Design
{
    peaking,
    lowShelf,
    highShelf,
    lowPass,
    highPass,
    bandPass,
    onePoleHighPass,
    onePoleLowPass
};

struct DesignCase
{
    const char* name;
    Design design;
    double f, dB, qOrS;
    double probes[3];
    double toleranceDb = 0.005;
};

Biquad make (const DesignCase& c, double sr)
{
    switch (c.design)
    {
    case Design::peaking:
        return designPeaking (sr, c.f, c.dB, c.qOrS);
    case Design::lowShelf:
        return designLowShelf (sr, c.f, c.dB, c.qOrS);
    case Design::highShelf:
        return designHighShelf (sr, c.f, c.dB, c.qOrS);
    case Design::lowPass:
        return designLowPass (sr, c.f, c.qOrS);
    case Design::highPass:
        return designHighPass (sr, c.f, c.qOrS);
    case Design::bandPass:
        return designBandPass (sr, c.f, c.qOrS);
    case Design::onePoleHighPass:
        return designOnePoleHighPass (sr, c.f);
    case Design::onePoleLowPass:
        return designOnePoleLowPass (sr, c.f);
    }
    return {};
}

// The analytic magnitude: the bilinear designs are their analog prototypes
// evaluated at the pre-warped frequency s = j*tan(pi*f/sr)/tan(pi*f0/sr);
// the one-pole designs are evaluated on the unit circle.
double analyticGainDb (const DesignCase& c, double probe, double sr)
{
    const Complex s (0.0, std::tan (kPi * probe / sr) / std::tan (kPi * c.f / sr));
    const double a = std::pow (10.0, c.dB / 40.0);
    const double invQ = 1.0 / c.qOrS;
    const double shelfInvQ = std::sqrt ((a + 1.0 / a) * (1.0 / c.qOrS - 1.0) + 2.0);
    const double p = std::exp (-2.0 * kPi * c.f / sr);
    const Complex zInv = std::polar (1.0, -2.0 * kPi * probe / sr);
    Complex h;
    switch (c.design)
    {
    case Design::peaking:
        h = (s * s + s * (a * invQ) + 1.0) / (s * s + s * (invQ / a) + 1.0);
        break;
    case Design::lowShelf:
        h = a * (s * s + std::sqrt (a) * shelfInvQ * s + a) / (a * s * s + std::sqrt (a) * shelfInvQ * s + 1.0);
        break;
    case Design::highShelf:
        h = a * (a * s * s + std::sqrt (a) * shelfInvQ * s + 1.0) / (s * s + std::sqrt (a) * shelfInvQ * s + a);
        break;
    case Design::lowPass:
        h = 1.0 / (s * s + s * invQ + 1.0);
        break;
    case Design::highPass:
        h = s * s / (s * s + s * invQ + 1.0);
        break;
    case Design::bandPass:
        h = s * invQ / (s * s + s * invQ + 1.0);
        break;
    case Design::onePoleHighPass:
        h = p * (1.0 - zInv) / (1.0 - p * zInv);
        break;
    case Design::onePoleLowPass:
        h = (1.0 - p) / (1.0 - p * zInv);
        break;
    }
    return 20.0 * std::log10 (std::abs (h));
}

// Every design the models use, plus a band-pass; the first probe is the corner.
const DesignCase kDesignCases[] = {
    {"peaking 170 Hz +1.5 dB Q 0.7", Design::peaking, 170.0, 1.5, 0.7, {170.0, 40.0, 1000.0}},
    {"peaking 4.2 kHz +0.7 dB Q 2", Design::peaking, 4200.0, 0.7, 2.0, {4200.0, 3000.0, 9000.0}},
    {"peaking 1 kHz -12 dB Q 4", Design::peaking, 1000.0, -12.0, 4.0, {1000.0, 900.0, 1200.0}},
    {"low shelf 100 Hz +1 dB", Design::lowShelf, 100.0, 1.0, 0.7071, {100.0, 15.0, 1000.0}},
    {"low shelf 200 Hz -9 dB S 1", Design::lowShelf, 200.0, -9.0, 1.0, {200.0, 20.0, 800.0}},
    {"high shelf 11 kHz -2.5 dB", Design::highShelf, 11000.0, -2.5, 0.7071, {11000.0, 2000.0, 30000.0}},
    {"high shelf 3 kHz +8 dB S 0.5", Design::highShelf, 3000.0, 8.0, 0.5, {3000.0, 500.0, 20000.0}},
    // Rounding the coefficients to float moves the high-pass's double zero at
    // DC slightly off z = 1, which shows around a low corner at these rates:
    // at twice 18 Hz the stored section is up to 0.04 dB off the design, an
    // octave below it 0.15 dB. These cases are probed at and above the corner.
    {"high-pass 18 Hz Q 0.55", Design::highPass, 18.0, 0.0, 0.55, {18.0, 36.0, 180.0}, 0.05},
    {"high-pass 30 Hz Q 0.65", Design::highPass, 30.0, 0.0, 0.65, {30.0, 60.0, 300.0}, 0.05},
    {"low-pass 15 kHz Q 0.7071", Design::lowPass, 15000.0, 0.0, 0.7071, {15000.0, 2000.0, 30000.0}},
    {"band-pass 1 kHz Q 2", Design::bandPass, 1000.0, 0.0, 2.0, {1000.0, 300.0, 4000.0}},
    {"one-pole high-pass 100 Hz", Design::onePoleHighPass, 100.0, 0.0, 0.0, {100.0, 60.0, 1000.0}},
    {"one-pole low-pass 120 Hz", Design::onePoleLowPass, 120.0, 0.0, 0.0, {120.0, 40.0, 2000.0}},
};

TEST (FilterDesign, SettledSineGainMatchesTheAnalyticMagnitude)
{
    for (const double sr : test::kRates)
        for (const auto& c : kDesignCases)
            for (const double probe : c.probes)
            {
                Biquad q = make (c, sr);
                const double measured = measuredGainDb ([&q] (float x) { return q.process (x); }, probe, sr);
                EXPECT_NEAR (measured, analyticGainDb (c, probe, sr), c.toleranceDb)
                    << c.name << " at " << probe << " Hz, " << sr << " Hz";
            }
}

TEST (FilterDesign, CornerValuesAreTheDesignedOnes)
{
    // At the corner: the peak gain, half the shelf gain, Q for the low- and
    // high-pass, 0 dB for the band-pass. Checks the prototype formulas above.
    const double sr = 96000.0;
    EXPECT_NEAR (analyticGainDb (kDesignCases[0], 170.0, sr), 1.5, 1e-9);
    EXPECT_NEAR (analyticGainDb (kDesignCases[3], 100.0, sr), 0.5, 1e-9);
    EXPECT_NEAR (analyticGainDb (kDesignCases[5], 11000.0, sr), -1.25, 1e-9);
    EXPECT_NEAR (analyticGainDb (kDesignCases[7], 18.0, sr), 20.0 * std::log10 (0.55), 1e-9);
    EXPECT_NEAR (analyticGainDb (kDesignCases[10], 1000.0, sr), 0.0, 1e-9);
}

TEST (FilterDesign, DesignsStartWithClearMemoryAndANewSectionIsTheIdentity)
{
    const Biquad q = designPeaking (88200.0, 1000.0, 3.0, 1.0);
    EXPECT_EQ (q.x1, 0.0f);
    EXPECT_EQ (q.x2, 0.0f);
    EXPECT_EQ (q.y1, 0.0f);
    EXPECT_EQ (q.y2, 0.0f);

    Biquad identity;
    for (const float x : {0.25f, -1.0f, 3.0f})
        EXPECT_EQ (identity.process (x), x);
}

TEST (DcBlocker, CornerIsThreeHertzAndDcIsRemoved)
{
    for (const double sr : test::kRates)
    {
        DcBlocker dc;
        dc.prepare (sr);
        const double r = std::exp (-2.0 * kPi * 3.0 / sr);
        const Complex zInv = std::polar (1.0, -2.0 * kPi * 3.0 / sr);
        const double expected = 20.0 * std::log10 (std::abs ((1.0 - zInv) / (1.0 - r * zInv)));
        EXPECT_NEAR (measuredGainDb ([&dc] (float x) { return dc.process (x); }, 3.0, sr), expected, 0.005);
        EXPECT_NEAR (expected, -3.01, 0.01);

        dc.reset();
        float y = 1.0f;
        for (int i = 0; i < static_cast<int> (sr); ++i)
            y = dc.process (0.5f);
        EXPECT_LT (std::abs (y), 1e-8f);
    }
}

TEST (TimeConstants, CoefficientsAndTheAttackGuard)
{
    struct Case
    {
        double ms, expected;
    };
    const double sr = 88200.0;
    const Case cases[] = {
        {15.0, std::exp (-1.0 / (0.015 * sr))},
        {0.01, std::exp (-1.0 / (0.00001 * sr))},
        {0.0125, std::exp (-1.0 / (0.0000125 * sr))},
        {0.0099, 0.0},
        {0.0, 0.0},
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (guardedTimeCoeff (sr, c.ms), static_cast<float> (c.expected)) << c.ms << " ms";

    // Release times are never guarded.
    EXPECT_GT (timeCoeff (sr, 0.0099), 0.0f);
    // A follower reaches 1 - 1/e of a step after one time constant.
    const float c = timeCoeff (sr, 10.0);
    float y = 0.0f;
    for (int i = 0; i < 882; ++i)
        y = c * y + (1.0f - c) * 1.0f;
    EXPECT_NEAR (y, 1.0 - std::exp (-1.0), 1e-4);
}

} // namespace
} // namespace kestrune
