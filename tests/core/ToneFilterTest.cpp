#include "ProcessorTestSupport.h"
#include "core/OutputStage.h"
#include "models/FilterDesign.h"
#include "models/TimeConstants.h"
#include "models/simd/InstructionSet.h"

#include <gtest/gtest.h>

namespace kestrune
{
namespace
{

constexpr double kRate = 44100.0;
constexpr double kOsRate = 2.0 * kRate;

// Expected response of one CutFilter from its one-pole sections, in the z domain.
double cutFilterDb (bool highPass, double cutoff, double stageBlend, double wetBlend, double f)
{
    const double pi = juce::MathConstants<double>::pi;
    const double p = std::exp (-2.0 * pi * cutoff / kOsRate);
    const auto z1 = std::polar (1.0, -2.0 * pi * f / kOsRate);
    const std::complex<double> h = highPass ? p * (1.0 - z1) / (1.0 - p * z1) : (1.0 - p) / (1.0 - p * z1);
    const auto m = h + stageBlend * (h * h - h);
    return toDb (std::abs (1.0 + wetBlend * (m - 1.0)));
}

// Runs a sine through a processor with every slot disabled and returns the
// settled amplitude; probe receives the processor afterwards.
double passThroughAmplitude (const juce::String& paramId, float value, double freq, float amplitude,
                             const std::function<void (ProcessorProbe&)>& inspect = {})
{
    KestruneProcessor proc;
    setAllSlotsEnabled (proc, false);
    if (paramId.isNotEmpty())
        setParam (proc, paramId, value);
    proc.prepareToPlay (kRate, 512);

    const int length = (int)kRate * 2;
    auto buffer = makeSine (2, length, freq, kRate, amplitude);
    render (proc, buffer, 512);
    ProcessorProbe probe (proc);
    if (inspect)
        inspect (probe);
    return amplitudeAt (buffer, 0, length / 2, length / 2, freq, kRate);
}

struct CutCase
{
    const char* param;
    float value;
    double freq;
    float stageBlend, wetBlend;
};

class CutFilterCase : public testing::TestWithParam<CutCase>
{
};

// The run at the defaults is the reference, so the ratio is the magnitude of
// the one cut filter that the parameter switched on.
TEST_P (CutFilterCase, BlendsAndMagnitude)
{
    const auto& c = GetParam();
    const juce::String id (c.param);
    const bool highPass = id.endsWith ("hpf");

    const double reference = passThroughAmplitude ({}, 0.0f, c.freq, 0.01f);
    const double filtered = passThroughAmplitude (id, c.value, c.freq, 0.01f,
                                                  [&] (ProcessorProbe& probe)
                                                  {
                                                      for (const auto& f : probe.cutFilter (id))
                                                      {
                                                          EXPECT_NEAR (f.stageBlend, c.stageBlend, 1e-3f);
                                                          EXPECT_NEAR (f.wetBlend, c.wetBlend, 1e-4f);
                                                      }
                                                  });

    const double expected = cutFilterDb (highPass, c.value, c.stageBlend, c.wetBlend, c.freq);
    EXPECT_NEAR (toDb (filtered / reference), expected, 0.05) << c.param << " " << c.value;
}

INSTANTIATE_TEST_SUITE_P (Cutoffs, CutFilterCase,
                          testing::Values (CutCase{"pre_hpf", 20.0f, 40.0, 1.0f, 0.0f},
                                           CutCase{"pre_hpf", 25.0f, 25.0, 0.93068f, 0.5f},
                                           CutCase{"pre_hpf", 100.0f, 100.0, 0.5f, 1.0f},
                                           CutCase{"post_hpf", 500.0f, 200.0, 0.0f, 1.0f},
                                           CutCase{"pre_lpf", 2000.0f, 4000.0, 0.0f, 1.0f},
                                           CutCase{"pre_lpf", 5000.0f, 5000.0, 0.39794f, 1.0f},
                                           CutCase{"post_lpf", 18500.0f, 10000.0, 0.96614f, 0.5f},
                                           CutCase{"post_lpf", 20000.0f, 10000.0, 1.0f, 0.0f}),
                          [] (const testing::TestParamInfo<CutCase>& p)
                          { return std::string (p.param.param) + "_" + std::to_string ((int)p.param.value) + "Hz"; });

// The dynamic shelf follows the 80 Hz band: silent below an amplitude of 0.04,
// +2.5 dB from 0.08 on.
TEST (LowEndStage, LoudBassRaisesTheDynamicShelfTo2Point5dB)
{
    constexpr double freq = 50.0;
    double quietApplied = -1.0, loudApplied = -1.0;
    const double quiet =
        passThroughAmplitude ({}, 0.0f, freq, 0.02f, [&] (ProcessorProbe& p) { quietApplied = p.lowShelfAppliedDb(); });
    const double loud =
        passThroughAmplitude ({}, 0.0f, freq, 0.3f, [&] (ProcessorProbe& p) { loudApplied = p.lowShelfAppliedDb(); });

    EXPECT_EQ (quietApplied, 0.0);
    EXPECT_NEAR (loudApplied, 2.5, 0.011);
    EXPECT_NEAR (toDb ((loud / 0.3) / (quiet / 0.02)), lowShelfDb (freq, 80.0, 2.5, 0.7, kOsRate), 0.05);
}

TEST (LowEndStage, ShelfRisesWithinAFewHundredMillisecondsAndFallsBack)
{
    KestruneProcessor proc;
    setAllSlotsEnabled (proc, false);
    proc.prepareToPlay (kRate, 441);
    ProcessorProbe probe (proc);

    auto bass = makeSine (2, (int)(0.3 * kRate), 60.0, kRate, 0.3f);
    render (proc, bass, 441);
    EXPECT_GT (probe.lowShelfAppliedDb(), 2.4f);

    juce::AudioBuffer<float> silence (2, (int)(0.1 * kRate));
    silence.clear();
    render (proc, silence, 441);
    // The 150 ms envelope release first falls through the 0.04 … 0.08 range
    // (after about 0.23 s from this level), then the 80 ms smoothing follows.
    EXPECT_GT (probe.lowShelfAppliedDb(), 2.4f);
    juce::AudioBuffer<float> moreSilence (2, (int)(0.4 * kRate));
    moreSilence.clear();
    render (proc, moreSilence, 441);
    EXPECT_LT (probe.lowShelfAppliedDb(), 1.0f);

    juce::AudioBuffer<float> longSilence (2, (int)kRate);
    longSilence.clear();
    render (proc, longSilence, 441);
    EXPECT_LT (probe.lowShelfAppliedDb(), 0.02f);
}

// Every build of the output stage's loop gives the same samples and leaves
// the same low-end state, in stereo and mono, over blocks of changing sizes:
// a bass swell takes the boost through its whole range (the ramp from 0.04
// and the full boost from 0.08), and the settings step through the loop's
// forms (cuts off and on, unity gain, a gain ramp, then pass-through).
TEST (LowEndStage, EveryBuildGivesTheSameSamples)
{
    using Loops = InstructionSet::Loops;
    const int n = (int)(0.6 * kOsRate);
    const double pi = juce::MathConstants<double>::pi;
    std::vector<std::vector<float>> input (2, std::vector<float> ((size_t)n));
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < n; ++i)
        {
            const double t = i / kOsRate;
            const double swell = 0.25 * (1.0 - std::cos (2.0 * pi * t / 0.6));
            input[(size_t)ch][(size_t)i] =
                (float)(swell * std::sin (2.0 * pi * 55.0 * t + ch) + 0.05 * std::sin (2.0 * pi * 5000.0 * t));
        }

    struct Result
    {
        std::vector<std::vector<float>> samples;
        float envelope, shelfDb, appliedDb, peakAppliedDb;
    };
    const auto run = [&] (int numChannels)
    {
        OutputStage stage;
        stage.prepare (kOsRate);
        stage.snap (0.0f, 0.0f);
        stage.reset();
        Result r{input, 0.0f, 0.0f, 0.0f, 0.0f};
        const int sizes[] = {1, 37, 512, 100, 7, 64};
        int counter = 0;
        for (int offset = 0, k = 0; offset < n; ++k)
        {
            const int len = std::min (sizes[k % 6], n - offset);
            float* channels[2] = {r.samples[0].data() + offset, r.samples[1].data() + offset};
            const float* conditioned[2] = {input[0].data() + offset, input[1].data() + offset};
            const bool cutsOn = (k / 10) % 2 == 1;
            const OutputStage::Settings settings{k < 20 ? 0.0f : 4.0f, cutsOn ? 60.0f : 20.0f,
                                                 cutsOn ? 12000.0f : 20000.0f, k < 40 ? 0.0f : 0.3f};
            stage.process (channels, conditioned, numChannels, len, settings, counter);
            counter = (counter + len) % OutputStage::kControlCadence;
            r.peakAppliedDb = std::max (r.peakAppliedDb, stage.lowEnd.appliedDb);
            offset += len;
        }
        r.envelope = stage.lowEnd.envelope;
        r.shelfDb = stage.lowEnd.shelfDb;
        r.appliedDb = stage.lowEnd.appliedDb;
        return r;
    };

    for (const int numChannels : {2, 1})
    {
        InstructionSet::cap (Loops::baseline);
        const auto expected = run (numChannels);
        EXPECT_GT (expected.peakAppliedDb, 2.4f); // the boost went all the way up
        for (const auto build : {Loops::avx2, Loops::avx512})
        {
            SCOPED_TRACE (std::to_string (numChannels) + " channels, build " + std::to_string ((int)build));
            InstructionSet::cap (build);
            const auto result = run (numChannels);
            EXPECT_EQ (result.envelope, expected.envelope);
            EXPECT_EQ (result.shelfDb, expected.shelfDb);
            EXPECT_EQ (result.appliedDb, expected.appliedDb);
            for (int ch = 0; ch < numChannels; ++ch)
                for (int i = 0; i < n; ++i)
                    ASSERT_EQ (result.samples[(size_t)ch][(size_t)i], expected.samples[(size_t)ch][(size_t)i])
                        << "channel " << ch << " sample " << i;
        }
    }
    InstructionSet::cap (Loops::avx512);
}

// The output stage's low end at the defaults against the same filters and
// followers stepped one sample at a time, channel by channel, in the order
// the stage documents: the fixed shelf, the low band and its followers, the
// dynamic shelf redesigned where (counter + i) is a multiple of the cadence
// with the boost after that sample's follower step, then the sample through
// the dynamic shelf. The stage runs the dynamic shelf a chunk behind, beside
// the next chunk's followers; blocks of sizes that fall everywhere against
// its chunks and cadence points must give the reference's samples exactly,
// in every build, stereo and mono.
TEST (LowEndStage, MatchesThePerSampleOrderInEveryBlockSizeAndBuild)
{
    using Loops = InstructionSet::Loops;
    const int n = (int)(0.5 * kOsRate);
    const double pi = juce::MathConstants<double>::pi;
    std::vector<std::vector<float>> input (2, std::vector<float> ((size_t)n));
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < n; ++i)
        {
            // A bass swell that rises through the boost's whole range and falls back.
            const double t = i / kOsRate;
            const double swell = 0.2 * (1.0 - std::cos (2.0 * pi * t / 0.5));
            input[(size_t)ch][(size_t)i] = (float)(swell * std::sin (2.0 * pi * (50.0 + 7.0 * ch) * t));
        }

    using Result = std::pair<std::vector<std::vector<float>>, std::array<float, 3>>;
    const auto reference = [&] (int numChannels, int counter)
    {
        Biquad fixedShelf[2], lowBand[2], dynamicShelf[2];
        for (int ch = 0; ch < 2; ++ch)
        {
            fixedShelf[ch] = designLowShelf (kOsRate, 80.0, 2.0, 0.7);
            lowBand[ch] = designLowPass (kOsRate, 80.0, 0.7071);
            dynamicShelf[ch] = designLowShelf (kOsRate, 80.0, 0.0, 0.7);
        }
        const float rise = followerStep (0.01, kOsRate), fall = followerStep (0.15, kOsRate);
        const float shelf = followerStep (0.08, kOsRate);
        float env = 0.0f, shelfDb = 0.0f, appliedDb = 0.0f, peakAppliedDb = 0.0f;
        auto out = input;
        for (int i = 0; i < n; ++i)
        {
            float v[2] = {}, det = 0.0f;
            for (int ch = 0; ch < numChannels; ++ch)
            {
                v[ch] = fixedShelf[ch].process (input[(size_t)ch][(size_t)i]);
                det = std::max (det, std::abs (lowBand[ch].process (v[ch])));
            }
            env += (det - env) * (det > env ? rise : fall);
            const float target = env <= 0.04f   ? 0.0f
                                 : env >= 0.08f ? 2.5f
                                                : 2.5f * std::min (1.0f, (env - 0.04f) / 0.04f);
            shelfDb += (target - shelfDb) * shelf;
            if ((counter + i) % OutputStage::kControlCadence == 0 && std::abs (shelfDb - appliedDb) > 0.01f)
            {
                appliedDb = shelfDb;
                peakAppliedDb = std::max (peakAppliedDb, appliedDb);
                const Biquad design = designLowShelf (kOsRate, 80.0, (double)appliedDb, 0.7);
                for (auto& section : dynamicShelf)
                {
                    section.b0 = design.b0;
                    section.b1 = design.b1;
                    section.b2 = design.b2;
                    section.a1 = design.a1;
                    section.a2 = design.a2;
                }
            }
            for (int ch = 0; ch < numChannels; ++ch)
                out[(size_t)ch][(size_t)i] = dynamicShelf[ch].process (v[ch]);
        }
        EXPECT_GT (peakAppliedDb, 2.4f); // the boost went all the way up
        return Result{out, {env, shelfDb, appliedDb}};
    };

    const auto run = [&] (int numChannels, int counter)
    {
        OutputStage stage;
        stage.prepare (kOsRate);
        stage.snap (0.0f, 0.0f);
        stage.reset();
        auto out = input;
        // Sizes below, at and across the 32-sample chunks, so that blocks
        // start and end everywhere against the chunks and cadence points.
        const int sizes[] = {1, 37, 512, 100, 7, 64, 31, 33, 32, 2};
        for (int offset = 0, k = 0; offset < n; ++k)
        {
            const int len = std::min (sizes[k % 10], n - offset);
            float* channels[2] = {out[0].data() + offset, out[1].data() + offset};
            const float* conditioned[2] = {input[0].data() + offset, input[1].data() + offset};
            stage.process (channels, conditioned, numChannels, len, {}, counter);
            counter = (counter + len) % OutputStage::kControlCadence;
            offset += len;
        }
        return Result{out, {stage.lowEnd.envelope, stage.lowEnd.shelfDb, stage.lowEnd.appliedDb}};
    };

    for (const int numChannels : {2, 1})
        for (const int counter : {0, 5, 31})
        {
            const auto expected = reference (numChannels, counter);
            for (const auto build : {Loops::baseline, Loops::avx2, Loops::avx512})
            {
                SCOPED_TRACE (std::to_string (numChannels) + " channels, counter " + std::to_string (counter) +
                              ", build " + std::to_string ((int)build));
                InstructionSet::cap (build);
                const auto result = run (numChannels, counter);
                EXPECT_EQ (result.second, expected.second);
                for (int ch = 0; ch < numChannels; ++ch)
                    for (int i = 0; i < n; ++i)
                        ASSERT_EQ (result.first[(size_t)ch][(size_t)i], expected.first[(size_t)ch][(size_t)i])
                            << "channel " << ch << " sample " << i;
            }
        }
    InstructionSet::cap (Loops::avx512);
}

} // namespace
} // namespace kestrune
