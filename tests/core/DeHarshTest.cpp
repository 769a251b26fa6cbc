#include "ProcessorTestSupport.h"

#include "core/DeHarsh.h"
#include "models/simd/InstructionSet.h"

#include <gtest/gtest.h>

#include <optional>

namespace kestrune
{
namespace
{

constexpr double kRate = 48000.0;

juce::AudioBuffer<float> runStage (DeHarsh& stage, juce::AudioBuffer<float> buffer, float amount, int block = 480)
{
    for (int offset = 0; offset < buffer.getNumSamples(); offset += block)
    {
        const int len = std::min (block, buffer.getNumSamples() - offset);
        stage.process (buffer.getWritePointer (0) + offset,
                       buffer.getNumChannels() > 1 ? buffer.getWritePointer (1) + offset : nullptr, len, amount);
    }
    return buffer;
}

class DeHarshAmount : public testing::TestWithParam<float>
{
};

// The body reference lowers a 3 kHz tone by only about 9 dB, so band 0 stands
// far above its threshold and cuts its full range; band 1 sees the tone some
// 18 dB down through its band-pass stages and sits at its knee.
TEST_P (DeHarshAmount, SteadyPresenceToneGetsTheFullCutOfBandZero)
{
    const float amount = GetParam();
    DeHarsh stage;
    stage.prepare (kRate);

    const auto input = makeSine (2, (int)kRate, 3000.0, kRate, 0.3f);
    const auto output = runStage (stage, input, amount);

    const float range = 2.0f + 4.0f * amount;
    EXPECT_NEAR (stage.bands[0].grDb, range, 1e-3f);
    EXPECT_LT (stage.bands[1].grDb, 0.5f);
    EXPECT_NEAR (stage.blockPeak[0], range, 1e-3f);

    const double cutDb = toDb (amplitudeAt (output, 1, 24000, 24000, 3000.0, kRate) / 0.3);
    EXPECT_NEAR (cutDb, -range, 0.35);
}

INSTANTIATE_TEST_SUITE_P (Amounts, DeHarshAmount, testing::Values (0.25f, 0.5f, 1.0f),
                          [] (const testing::TestParamInfo<float>& p)
                          { return std::to_string (std::lround (p.param * 100.0f)) + "percent"; });

TEST (DeHarsh, AmountZeroOnAReleasedStageIsExactPassThrough)
{
    DeHarsh stage;
    stage.prepare (kRate);
    const auto input =
        makeSignal (2, 4800, [rng = juce::Random (3)] (int, int) mutable { return rng.nextFloat() - 0.5f; });
    const auto output = runStage (stage, input, 0.0f);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < input.getNumSamples(); ++i)
            ASSERT_EQ (output.getSample (ch, i), input.getSample (ch, i));
    EXPECT_EQ (stage.bands[0].bp1L.x1, 0.0f); // the loop did not run
}

TEST (DeHarsh, CutsReleaseWithTheBandsTimeConstantsThenSwitchOff)
{
    DeHarsh stage;
    stage.prepare (kRate);
    runStage (stage, makeSine (2, (int)kRate, 3000.0, kRate, 0.3f), 1.0f);
    const float start = stage.bands[0].grDb;

    // 120 ms of release at amount 0: the cut falls to 1/e of its value.
    runStage (stage, makeSine (2, (int)(0.12 * kRate), 3000.0, kRate, 0.3f), 0.0f, 48);
    EXPECT_NEAR (stage.bands[0].grDb, start / std::exp (1.0f), 0.02f);

    runStage (stage, makeSine (2, (int)(3 * kRate), 3000.0, kRate, 0.3f), 0.0f);
    EXPECT_EQ (stage.bands[0].grDb, 0.0f);
    EXPECT_EQ (stage.bands[1].grDb, 0.0f);

    const float held = stage.bands[0].bp1L.x1;
    runStage (stage, makeSine (2, 480, 1000.0, kRate, 0.3f), 0.0f);
    EXPECT_EQ (stage.bands[0].bp1L.x1, held);
}

TEST (DeHarsh, MonoLeavesTheRightFiltersAlone)
{
    DeHarsh stage;
    stage.prepare (kRate);
    const auto output = runStage (stage, makeSine (1, (int)kRate, 3000.0, kRate, 0.3f), 1.0f);

    EXPECT_NEAR (stage.bands[0].grDb, 6.0f, 1e-3f);
    for (const auto* s : {&stage.refHpf[1], &stage.refLpf[1], &stage.bands[0].bp1R, &stage.bands[0].bp2R,
                          &stage.bands[1].bp1R, &stage.bands[1].bp2R})
        EXPECT_TRUE (s->x1 == 0.0f && s->x2 == 0.0f && s->y1 == 0.0f && s->y2 == 0.0f);
}

// Host rates below 14 kHz put the 7 kHz band above Nyquist; the stage must
// stay stable there.
TEST (DeHarsh, StaysStableAtLowHostRates)
{
    for (const double rate : {8000.0, 11025.0})
    {
        DeHarsh stage;
        stage.prepare (rate);
        const auto input = makeSignal (2, (int)rate * 2,
                                       [rng = juce::Random (5)] (int, int) mutable { return rng.nextFloat() - 0.5f; });
        const auto output = runStage (stage, input, 1.0f);
        EXPECT_LT (rms (output, 0, (int)rate, (int)rate), 1.0) << rate;
        EXPECT_LE (stage.bands[1].grDb, 12.0f);
    }
}

struct GainCase
{
    size_t band;
    float amount;
    float bandAboveBodyDb;
    float expectedDb;
};

class DeHarshGainComputer : public testing::TestWithParam<GainCase>
{
};

// Frozen envelopes (coefficient 1) and an instant cut smoothing (0) expose the
// gain computer: threshold, ratio, knee and range morphed by the amount.
TEST_P (DeHarshGainComputer, CutForABandStandingAboveTheBody)
{
    const auto& c = GetParam();
    DeHarsh stage;
    stage.prepare (kRate);
    auto& band = stage.bands[c.band];
    band.envAttack = band.envRelease = 1.0f;
    band.grAttack = band.grRelease = 0.0f;
    band.envRef = 1e-3f;
    band.envBand = 1e-3f * std::pow (10.0f, 0.1f * c.bandAboveBodyDb);

    float outL = 0.0f, outR = 0.0f;
    band.detect (0.0f, 0.0f, true, 0.0f, c.amount, outL, outR);
    EXPECT_NEAR (band.grDb, c.expectedDb, 2e-3f);
}

INSTANTIATE_TEST_SUITE_P (Cases, DeHarshGainComputer,
                          testing::Values (GainCase{1, 1.0f, 4.0f, 10.5f},        // y = 12, slope 0.875
                                           GainCase{1, 1.0f, -8.0f, 0.4375f},     // y = 0, inside the 4 dB knee
                                           GainCase{1, 1.0f, -10.5f, 0.0f},       // below the knee
                                           GainCase{1, 1.0f, 20.0f, 12.0f},       // limited by the range
                                           GainCase{0, 0.5f, 0.0f, 10.0f / 3.0f}, // thr −6, ratio 2.25
                                           GainCase{0, 0.0f, 30.0f, 0.0f}),       // amount 0 never cuts
                          [] (const testing::TestParamInfo<GainCase>& p)
                          {
                              const auto& c = p.param;
                              const auto tenths = std::lround (std::abs (c.bandAboveBodyDb) * 10.0f);
                              return "band" + std::to_string (c.band) + "_amount" +
                                     std::to_string (std::lround (c.amount * 100.0f)) + "_" +
                                     std::to_string (tenths / 10) +
                                     (tenths % 10 != 0 ? "_" + std::to_string (tenths % 10) : "") + "dB" +
                                     (c.bandAboveBodyDb < 0 ? "Below" : "Above");
                          });

} // namespace
} // namespace kestrune

namespace kestrune
{
namespace
{

// The stage's fast levels and cut gains stay within 0.001 dB of the library's
// log10 and power: both bands' cuts after every block and every output
// sample, on programme whose presence swings in and out of the cut, stereo
// and mono, at a gentle and the full amount.
TEST (DeHarsh, FastMathStaysWithinAThousandthOfADecibelOfTheReference)
{
    constexpr int kBlock = 32;
    for (const int numChannels : {2, 1})
        for (const float amount : {0.3f, 1.0f})
        {
            SCOPED_TRACE (std::to_string (numChannels) + " channels, amount " + std::to_string (amount));
            DeHarsh fast, exact;
            fast.prepare (kRate);
            exact.prepare (kRate);
            auto a = makeSignal (numChannels, (int)kRate,
                                 [rng = juce::Random (9)] (int i, int ch) mutable
                                 {
                                     const double t = i / kRate, pi = juce::MathConstants<double>::pi;
                                     const double swing = 0.5 + 0.5 * std::sin (2.0 * pi * 3.0 * t);
                                     return (float)(0.2 * std::sin (2.0 * pi * 400.0 * t + ch) +
                                                    0.4 * swing * std::sin (2.0 * pi * 3100.0 * t) +
                                                    0.3 * (1.0 - swing) * std::sin (2.0 * pi * 6800.0 * t) +
                                                    0.05 * (rng.nextFloat() - 0.5f));
                                 });
            auto b = a;

            float largestCut = 0.0f, worstCutDb = 0.0f, worstSample = 0.0f;
            for (int offset = 0; offset < a.getNumSamples(); offset += kBlock)
            {
                const auto run = [&] (DeHarsh& stage, juce::AudioBuffer<float>& buffer, bool reference)
                {
                    float* left = buffer.getWritePointer (0) + offset;
                    float* right = numChannels > 1 ? buffer.getWritePointer (1) + offset : nullptr;
                    reference ? stage.processReference (left, right, kBlock, amount)
                              : stage.process (left, right, kBlock, amount);
                };
                run (fast, a, false);
                run (exact, b, true);
                for (size_t band = 0; band < 2; ++band)
                {
                    worstCutDb = std::max (worstCutDb, std::abs (fast.bands[band].grDb - exact.bands[band].grDb));
                    largestCut = std::max (largestCut, exact.bands[band].grDb);
                }
            }
            // Against the full scale of 1: 0.0001 dB of it is 1.15e-5.
            for (int ch = 0; ch < numChannels; ++ch)
                for (int i = 0; i < a.getNumSamples(); ++i)
                    worstSample = std::max (worstSample, std::abs (a.getSample (ch, i) - b.getSample (ch, i)));

            EXPECT_GT (largestCut, 1.0f); // the stage did cut
            EXPECT_LT (worstCutDb, 1e-3f);
            EXPECT_LT (worstSample, 1.15e-5f);
        }
}

// The fast path gives the same samples, cuts and peaks whatever the block
// sizes (one sample at a time, sizes that end inside its chunks and its
// four-sample steps, whole chunks; blocks no longer than the AVX-512
// build's two-sample skew, and blocks whose last two samples fall in one
// chunk or across two) and in every build this processor runs, with
// denormals kept and flushed (as processBlock runs it; a lane trick that
// moves a sample pair as one double must not let a flushed double's
// subnormal bits eat the pair):
// its lanes and chunks only reorder work across samples, never the
// operations of one sample.
TEST (DeHarsh, FastPathIsTheSameInEveryBlockSizeAndBuild)
{
    using Loops = InstructionSet::Loops;
    std::vector<Loops> builds = {Loops::baseline};
    if (InstructionSet::supported() != Loops::baseline)
        builds.push_back (InstructionSet::supported());
    const std::vector<std::vector<int>> patterns = {{1}, {3, 64, 65, 7, 130}, {2, 66, 63, 1}, {512}};

    for (const bool flushed : {false, true})
        for (const int numChannels : {2, 1})
        {
            std::optional<juce::ScopedNoDenormals> noDenormals;
            if (flushed)
                noDenormals.emplace();
            const auto input = makeSignal (numChannels, (int)kRate / 2,
                                           [rng = juce::Random (4)] (int i, int ch) mutable
                                           {
                                               const double t = i / kRate, pi = juce::MathConstants<double>::pi;
                                               const double swing = 0.5 + 0.5 * std::sin (2.0 * pi * 5.0 * t);
                                               return (float)(0.2 * std::sin (2.0 * pi * 300.0 * t + ch) +
                                                              0.4 * swing * std::sin (2.0 * pi * 3300.0 * t) +
                                                              0.3 * (1.0 - swing) * std::sin (2.0 * pi * 7100.0 * t) +
                                                              0.1 * (rng.nextFloat() - 0.5f));
                                           });
            const auto run = [&] (const std::vector<int>& sizes, std::vector<float>& peaks, float& cut0, float& cut1)
            {
                DeHarsh stage;
                stage.prepare (kRate);
                auto buffer = input;
                for (int offset = 0, n = 0; offset < buffer.getNumSamples(); ++n)
                {
                    const int len = std::min (sizes[(size_t)n % sizes.size()], buffer.getNumSamples() - offset);
                    stage.process (buffer.getWritePointer (0) + offset,
                                   numChannels > 1 ? buffer.getWritePointer (1) + offset : nullptr, len, 1.0f);
                    peaks.push_back (std::max (stage.blockPeak[0], stage.blockPeak[1]));
                    offset += len;
                }
                cut0 = stage.bands[0].grDb;
                cut1 = stage.bands[1].grDb;
                return buffer;
            };

            InstructionSet::cap (Loops::baseline);
            std::vector<float> expectedPeaks;
            float expected0 = 0.0f, expected1 = 0.0f;
            const auto expected = run ({1}, expectedPeaks, expected0, expected1);
            EXPECT_GT (*std::max_element (expectedPeaks.begin(), expectedPeaks.end()), 1.0f); // the stage did cut

            for (const auto build : builds)
                for (const auto& sizes : patterns)
                {
                    SCOPED_TRACE (std::string (flushed ? "flushed, " : "") + std::to_string (numChannels) +
                                  " channels, build " + std::to_string ((int)build) + ", first block " +
                                  std::to_string (sizes[0]));
                    InstructionSet::cap (build);
                    std::vector<float> peaks;
                    float cut0 = 0.0f, cut1 = 0.0f;
                    const auto output = run (sizes, peaks, cut0, cut1);
                    EXPECT_EQ (cut0, expected0);
                    EXPECT_EQ (cut1, expected1);
                    if (sizes.size() == 1 && sizes[0] == 1)
                    {
                        EXPECT_EQ (peaks, expectedPeaks);
                    }
                    for (int ch = 0; ch < numChannels; ++ch)
                        for (int i = 0; i < output.getNumSamples(); ++i)
                            ASSERT_EQ (output.getSample (ch, i), expected.getSample (ch, i))
                                << "channel " << ch << " sample " << i;
                }
            InstructionSet::cap (Loops::avx512);
        }
}

} // namespace
} // namespace kestrune
