#include "models/FastMath.h"
#include "ModelTestSupport.h"
#include "models/MathPolicy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <limits>

namespace kestrune
{
namespace
{

// Every 61st float bit pattern from lo to hi: all exponents, a spread of mantissas.
template <typename Check>
void forFloatsBetween (float lo, float hi, Check&& check)
{
    for (auto bits = fast::floatToBits (lo); bits <= fast::floatToBits (hi); bits += 61)
        check (fast::bitsToFloat (bits));
}

TEST (FastMath, LevelDbWithinATenThousandthOfADecibelOverTheFloatRange)
{
    double worst = 0.0;
    forFloatsBetween (
        1e-30f, std::numeric_limits<float>::max(),
        [&] (float v)
        { worst = std::max (worst, std::abs (fast::levelDb (v) - 20.0 * std::log10 (static_cast<double> (v)))); });
    EXPECT_LT (worst, 1e-4);
    EXPECT_EQ (fast::levelDb (0.0f), fast::levelDb (1e-30f));
    EXPECT_EQ (fast::levelDb (std::numeric_limits<float>::quiet_NaN()), fast::levelDb (1e-30f));
    EXPECT_EQ (fast::levelDb (1.0f), 0.0f);
}

TEST (FastMath, GainsWithinAFewMillionthsRelative)
{
    double worst = 0.0;
    for (double dB = -600.0; dB <= 600.0; dB += 0.00037)
    {
        const double exact = std::pow (10.0, 0.05 * static_cast<double> (static_cast<float> (dB)));
        worst = std::max (worst, std::abs (fast::dbToGain (static_cast<float> (dB)) / exact - 1.0));
    }
    // Scaling dB by 0.05*log2(10) rounds in float: about 3e-6 at 600 dB.
    EXPECT_LT (worst, 5e-6);
    EXPECT_EQ (fast::dbToGain (0.0f), 1.0f);
    EXPECT_TRUE (std::isfinite (fast::dbToGain (std::numeric_limits<float>::quiet_NaN())));

    double worstExp = 0.0;
    for (double x = -80.0; x <= 80.0; x += 0.00011)
    {
        const float xf = static_cast<float> (x);
        worstExp = std::max (worstExp, std::abs (fast::exp (xf) / std::exp (static_cast<double> (xf)) - 1.0));
    }
    EXPECT_LT (worstExp, 6e-6);

    // The feedback models' e^(-x/10), over the levels above threshold they pass.
    double worstTenth = 0.0;
    for (double x = 0.0; x <= 870.0; x += 0.0013)
    {
        const float xf = static_cast<float> (x);
        const double exact = std::exp (-static_cast<double> (xf) / 10.0);
        worstTenth = std::max (worstTenth, std::abs (FastMath::expOfMinusTenth (xf) / exact - 1.0));
    }
    // x * log2(e)/10 rounds in float: about 7e-6 near 800, where e^(-x/10) is 1e-35.
    EXPECT_LT (worstTenth, 1e-5);
    EXPECT_EQ (FastMath::expOfMinusTenth (0.0f), 1.0f);
}

TEST (FastMath, SoftClipFactorWithinAMillionthRelative)
{
    double worst = 0.0;
    const auto check = [&] (float m)
    {
        const double md = m;
        const double exact = md < 1e-6 ? 1.0 : std::tanh (md) / md;
        worst = std::max (worst, std::abs (fast::softClipFactor (m) / exact - 1.0));
    };
    forFloatsBetween (1e-30f, 1e30f, check);
    check (0.0f);
    EXPECT_LT (worst, 1e-6);
    EXPECT_EQ (fast::softClipFactor (std::numeric_limits<float>::infinity()), 0.0f);
}

// Worst deviation between two runs of a model over two sweeps of -90 to +30
// dBFS in 12 s (every detector and curve runs through its whole range, up
// and down): of the blocks' gain reductions in dB, and of the samples
// relative to the largest level of the last half second.
struct Deviation
{
    double reductionDb = 0.0, sample = 0.0;
};

template <typename Model, typename RunA, typename RunB>
Deviation deviationBetween (double sr, RunA&& runA, RunB&& runB, bool nudgeA)
{
    Model a, b;
    a.prepare (sr, 512);
    b.prepare (sr, 512);

    juce::AudioBuffer<float> bufA (2, 256), bufB (2, 256);
    test::Noise noise (71);
    std::int64_t t = 0;
    Deviation worst;
    std::vector<float> recentLevels (static_cast<size_t> (0.5 * sr / 256.0), 0.0f);
    for (int block = 0; block < static_cast<int> (12.0 * sr / 256.0); ++block)
    {
        for (int i = 0; i < 256; ++i, ++t)
        {
            const double phase = std::fmod (static_cast<double> (t) / sr, 6.0) / 6.0;
            const double levelDb = -90.0 + 120.0 * (phase < 0.5 ? 2.0 * phase : 2.0 - 2.0 * phase);
            const float g = test::gainOfDb (levelDb);
            const float tone = static_cast<float> (std::sin (2.0 * test::kPi * 180.0 * static_cast<double> (t) / sr));
            for (int ch = 0; ch < 2; ++ch)
            {
                const float x = g * (0.5f * tone + 0.5f * noise.next (1.0f));
                bufA.setSample (ch, i, nudgeA ? std::nextafter (x, 2.0f * x) : x);
                bufB.setSample (ch, i, x);
            }
        }
        runA (a, bufA);
        runB (b, bufB);
        worst.reductionDb = std::max (worst.reductionDb, std::abs (static_cast<double> (a.meterGrDb.load()) -
                                                                   static_cast<double> (b.meterGrDb.load())));
        recentLevels[static_cast<size_t> (block) % recentLevels.size()] = bufB.getMagnitude (0, 256);
        const double level = *std::max_element (recentLevels.begin(), recentLevels.end());
        for (int ch = 0; ch < 2 && level > 0.0; ++ch)
            for (int i = 0; i < 256; ++i)
                worst.sample = std::max (worst.sample, std::abs (static_cast<double> (bufA.getSample (ch, i)) -
                                                                 static_cast<double> (bufB.getSample (ch, i))) /
                                                           level);
    }
    return worst;
}

// The models run with the fast functions; processReference runs the same
// code with the exact library functions. Every block's reduction must agree
// within 0.001 dB, every sample within 0.001 dB (1.2e-4) of the level. Where
// a model's own exact formulas move further than that when the input moves
// by one float step (a hard-driven feedback loop, a filter tail after a loud
// passage), the fast path may move as far as that, and no further.
template <typename Model>
void expectFastPathFollowsTheExactFormulas (double sr)
{
    const auto fastRun = [] (Model& m, juce::AudioBuffer<float>& b) { m.process (b); };
    const auto exactRun = [] (Model& m, juce::AudioBuffer<float>& b) { m.processReference (b); };
    const auto fastVsExact = deviationBetween<Model> (sr, fastRun, exactRun, false);
    const auto exactVsNudged = deviationBetween<Model> (sr, exactRun, exactRun, true);
    const auto name = Model().getName();
    EXPECT_LT (fastVsExact.reductionDb, 0.001) << name;
    EXPECT_LT (fastVsExact.sample, std::max (1.2e-4, 1.5 * exactVsNudged.sample)) << name;
    std::cout << name << " at " << sr << " Hz: reduction within " << fastVsExact.reductionDb << " dB, samples within "
              << fastVsExact.sample << " of the level (one float step of input: " << exactVsNudged.sample << ")\n";
}

TEST (FastMath, EveryModelStaysWithinAThousandthOfADecibelOfTheExactFormulas)
{
    for (const double sr : test::kRates)
    {
        expectFastPathFollowsTheExactFormulas<LA4Compressor> (sr);
        expectFastPathFollowsTheExactFormulas<VSC3Compressor> (sr);
        expectFastPathFollowsTheExactFormulas<DistressorCompressor> (sr);
        expectFastPathFollowsTheExactFormulas<Fairchild670Compressor> (sr);
        expectFastPathFollowsTheExactFormulas<SSLMicPreCompressor> (sr);
        expectFastPathFollowsTheExactFormulas<LA2ACompressor> (sr);
        expectFastPathFollowsTheExactFormulas<Spanky1176Compressor> (sr);
    }
}

} // namespace
} // namespace kestrune
