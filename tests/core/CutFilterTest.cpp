#include "ProcessorTestSupport.h"

#include "core/CutFilterPair.h"

#include <gtest/gtest.h>

namespace kestrune
{
namespace
{

constexpr double kRate = 88200.0;

// The response of one cut filter from its one-pole sections, pole
// p = e^(−2π·fc/rate), in the z domain: m = h + s·(h² − h), y = 1 + w·(m − 1).
double analyticDb (bool highPass, double cutoff, double stageBlend, double wetBlend, double f)
{
    const double pi = juce::MathConstants<double>::pi;
    const double p = std::exp (-2.0 * pi * cutoff / kRate);
    const auto z1 = std::polar (1.0, -2.0 * pi * f / kRate);
    const std::complex<double> h = highPass ? p * (1.0 - z1) / (1.0 - p * z1) : (1.0 - p) / (1.0 - p * z1);
    const auto m = h + stageBlend * (h * h - h);
    return toDb (std::abs (1.0 + wetBlend * (m - 1.0)));
}

struct ResponseCase
{
    bool highPass;
    float cutoff;
    double freq;
    // By hand: high-pass stages 1 − ln(fc/20)/ln 25, wet smoothstep((fc − 20)/10);
    // low-pass stages log10(fc/2000), wet smoothstep((20000 − fc)/3000).
    float stageBlend, wetBlend;
};

class CutFilterResponse : public testing::TestWithParam<ResponseCase>
{
};

// A stereo sine through the pair on its lanes: the settled magnitude is the
// analytic one, each channel's samples are those of its float record run on
// its own, and the other filter (at the end of its range) passes untouched.
TEST_P (CutFilterResponse, SettledMagnitudeAndLanesMatchTheFloatFilter)
{
    const auto& c = GetParam();
    CutFilterPair pair;
    pair.tune (kRate, c.highPass ? c.cutoff : 20.0f, c.highPass ? 20000.0f : c.cutoff);
    const auto& tuned = c.highPass ? pair.highPass : pair.lowPass;
    for (const auto& filter : tuned)
    {
        EXPECT_NEAR (filter.stageBlend, c.stageBlend, 1e-4f);
        EXPECT_NEAR (filter.wetBlend, c.wetBlend, 1e-4f);
    }
    EXPECT_FALSE ((c.highPass ? pair.lowPass : pair.highPass)[0].on);

    CutFilter<float> reference[2] = {tuned[0], tuned[1]};
    const int length = (int)kRate;
    auto buffer = makeSignal (
        2, length,
        [&] (int i, int ch)
        { return 0.25f * (float)std::sin (2.0 * juce::MathConstants<double>::pi * c.freq * i / kRate + ch); });
    float* data[2] = {buffer.getWritePointer (0), buffer.getWritePointer (1)};
    constexpr int block = 300;
    for (int offset = 0; offset < length; offset += block)
    {
        const int len = std::min (block, length - offset);
        auto running = pair.load();
        for (int i = offset; i < offset + len; ++i)
        {
            const float expected[2] = {reference[0].process (data[0][i]), reference[1].process (data[1][i])};
            const auto y = running.process (stereoFrame (data[0][i], data[1][i]));
            for (size_t ch = 0; ch < 2; ++ch)
            {
                ASSERT_EQ (y.get (ch), expected[ch]) << "channel " << ch << " sample " << i;
                data[ch][i] = expected[ch];
            }
        }
        pair.store (running, true);
    }

    const double expectedDb = analyticDb (c.highPass, c.cutoff, c.stageBlend, c.wetBlend, c.freq);
    for (int ch = 0; ch < 2; ++ch)
        EXPECT_NEAR (toDb (amplitudeAt (buffer, ch, length / 2, length / 2, c.freq, kRate) / 0.25), expectedDb, 0.02)
            << "channel " << ch;
}

INSTANTIATE_TEST_SUITE_P (Cutoffs, CutFilterResponse,
                          testing::Values (ResponseCase{true, 25.0f, 25.0, 0.93068f, 0.5f},
                                           ResponseCase{true, 100.0f, 50.0, 0.5f, 1.0f},
                                           ResponseCase{true, 500.0f, 250.0, 0.0f, 1.0f},
                                           ResponseCase{false, 2000.0f, 4000.0, 0.0f, 1.0f},
                                           ResponseCase{false, 6324.56f, 12000.0, 0.5f, 1.0f},
                                           ResponseCase{false, 18500.0f, 10000.0, 0.96614f, 0.5f}),
                          [] (const testing::TestParamInfo<ResponseCase>& p)
                          {
                              return std::string (p.param.highPass ? "highPass" : "lowPass") + "_" +
                                     std::to_string ((int)p.param.cutoff) + "Hz";
                          });

// Switched off (a high-pass at 20 Hz), the filter passes its input bit for
// bit and forgets its memory; switched on again it starts from silence, as
// a fresh filter does.
TEST (CutFilter, OffPassesUntouchedAndRestartsFromSilence)
{
    CutFilterPair pair, fresh;
    pair.tune (kRate, 100.0f, 20000.0f);
    const auto noiseSample = [] (int i) { return 0.5f * (float)std::sin (i * 0.37) * (float)std::cos (i * 1.91); };

    auto running = pair.load();
    for (int i = 0; i < 500; ++i)
        running.process (stereoFrame (noiseSample (i), -noiseSample (i)));
    pair.store (running, true);
    EXPECT_NE (pair.highPass[0].first.y1, 0.0f);

    pair.tune (kRate, 20.0f, 20000.0f);
    running = pair.load();
    for (int i = 0; i < 500; ++i)
    {
        const auto y = running.process (stereoFrame (noiseSample (i), -noiseSample (i)));
        ASSERT_EQ (y.get (0), noiseSample (i));
        ASSERT_EQ (y.get (1), -noiseSample (i));
    }
    pair.store (running, true);

    pair.tune (kRate, 100.0f, 20000.0f);
    fresh.tune (kRate, 100.0f, 20000.0f);
    running = pair.load();
    auto reference = fresh.load();
    for (int i = 0; i < 64; ++i)
    {
        const auto x = stereoFrame (noiseSample (i), -noiseSample (i));
        const auto y = running.process (x), expected = reference.process (x);
        ASSERT_EQ (y.get (0), expected.get (0));
        ASSERT_EQ (y.get (1), expected.get (1));
    }
}

} // namespace
} // namespace kestrune
