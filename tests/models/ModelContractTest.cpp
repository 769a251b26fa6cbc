/*
 * Holds each compressor model to rules that do not depend on its sound: identity by slot, reset,
 * empty and mono buffers, bad or denormal input, low rates, and identical samples from the
 * different builds of its loops. The usual pattern gives two models the same history from equally
 * seeded noise, treats one of them differently, and then demands exactly equal output, so a
 * difference in hidden state shows up as a differing sample. A model carries its state from one
 * run to the next, so both copies have to go through the same sequence of calls before they can be
 * compared.
 */
#include "ModelTestSupport.h"
#include "models/simd/InstructionSet.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

namespace kestrune
{
namespace
{

// These models come straight from makeModel and are not prepared, so the last two checks pin the
// sample rate and meter value a model holds before its first prepare.
TEST (ModelIdentity, NamesColoursAndMakeupBySlot)
{
    struct Case
    {
        const char* name;
        juce::uint32 argb;
        float makeupDb;
    };
    const Case cases[test::kNumModels] = {
        {"SILKY", 0xffd4a843u, 4.47f},   {"VCA", 0xff4a90d9u, 5.5f},      {"MISTRESS", 0xffe05c2cu, 6.5f},
        {"F*670*D", 0xffffffffu, 5.28f}, {"CNSLPRE", 0xff1a5ea8u, 0.21f}, {"OPT", 0xffffffffu, 4.86f},
        {"SPANK", 0xffaa3377u, 6.08f},
    };
    for (int slot = 0; slot < test::kNumModels; ++slot)
    {
        const auto model = test::makeModel (slot);
        EXPECT_EQ (model->getName(), cases[slot].name);
        EXPECT_EQ (model->getColour().getARGB(), cases[slot].argb) << cases[slot].name;
        EXPECT_EQ (model->getMakeupDb(), cases[slot].makeupDb) << cases[slot].name;
        EXPECT_EQ (model->sampleRate, 44100.0);
        EXPECT_EQ (model->meterGrDb.load(), 0.0f);
    }
}

// The parameter is a slot and a sample rate. Each make() call builds a separate prepared model, so
// a test can hold several that share no history.
class EveryModel : public testing::TestWithParam<std::tuple<int, double>>
{
protected:
    int slot() const { return std::get<0> (GetParam()); }
    double sr() const { return std::get<1> (GetParam()); }
    std::unique_ptr<CompressorBase> make() const { return test::makePreparedModel (slot(), sr()); }
};

INSTANTIATE_TEST_SUITE_P (AllSlots, EveryModel,
                          testing::Combine (testing::Range (0, test::kNumModels), testing::ValuesIn (test::kRates)),
                          [] (const testing::TestParamInfo<std::tuple<int, double>>& p) {
                              // Test names may hold only letters, digits and underscores, so the
                              // rate loses its decimal point: slot 2 at 88200.0 becomes
                              // slot2_88200Hz.
                              return "slot" + std::to_string (std::get<0> (p.param)) + "_" +
                                     std::to_string ((int)std::get<1> (p.param)) + "Hz";
                          });

// Loud, compressing stereo noise with different channels.
auto loudNoise (std::uint32_t seed)
{
    // Each channel has its own generator, so its sequence does not depend on how often the other
    // is drawn. Both start anew with each loudNoise call, which is why two runs with the same seed
    // hear the same input.
    return [left = test::Noise (seed), right = test::Noise (seed + 7)] (std::int64_t, int ch) mutable
    { return ch == 0 ? left.next (0.9f) : right.next (0.6f); };
}

// The model moves on by n samples with each call, so reading the other channel with a second call
// reads a later stretch, not the same one.
std::vector<float> outputOf (CompressorBase& model, std::int64_t n, std::uint32_t seed, int channel)
{
    std::vector<float> out;
    test::runModel (model, n, loudNoise (seed), 2, &out, channel);
    return out;
}

// Every build of a model's loop this processor runs, block by block on the
// same input as the baseline build: a level sweep through every detector's
// range, in blocks of sizes that leave every vector loop a remainder, stereo
// and then mono.
TEST_P (EveryModel, EveryBuildOfTheLoopsGivesTheBaselineSamplesBitForBit)
{
    using Loops = InstructionSet::Loops;
    if (InstructionSet::supported() == Loops::baseline)
        GTEST_SKIP() << "this processor runs only the baseline build";
    struct LiftTheCap
    {
        // A failed ASSERT returns from the test at once. Lifting the cap in a destructor covers
        // that exit too; otherwise later tests would run under the last cap set here.
        ~LiftTheCap() { InstructionSet::cap (Loops::avx512); }
    } liftTheCap;

    const Loops builds[] = {Loops::baseline, Loops::avx2, Loops::avx512};
    // Baseline is already ruled out, so the choice is between two builds and three. Index 0 is the
    // baseline and serves as the reference below.
    const int numBuilds = InstructionSet::supported() == Loops::avx512 ? 3 : 2;
    std::unique_ptr<CompressorBase> models[3] = {make(), make(), make()};
    test::Noise noise (41);
    const int blockSizes[] = {256, 1, 37, 1000, 64, 129};
    std::int64_t t = 0;
    for (int block = 0; t < test::samplesOf (4.0, sr()); ++block)
    {
        // The layout is chosen at the start of a block, so a block that crosses the 3 s mark stays
        // stereo to its end. The last block may likewise run past 4 s.
        const int numChannels = t < test::samplesOf (3.0, sr()) ? 2 : 1;
        const int n = blockSizes[block % 6];
        juce::AudioBuffer<float> input (numChannels, n);
        for (int i = 0; i < n; ++i, ++t)
        {
            const double phase = std::fmod (static_cast<double> (t) / sr(), 1.5) / 1.5;
            // A triangle in dB over 1.5 s: phase 0 gives -70, 0.25 gives -20, 0.5 gives +30, and
            // 0.75 is back at -20. The stereo part covers two full sweeps.
            const float g = test::gainOfDb (-70.0 + 100.0 * (phase < 0.5 ? 2.0 * phase : 2.0 - 2.0 * phase));
            for (int ch = 0; ch < numChannels; ++ch)
                input.setSample (ch, i, g * noise.next (1.0f));
        }
        juce::AudioBuffer<float> outputs[3];
        for (int b = 0; b < numBuilds; ++b)
        {
            outputs[b].makeCopyOf (input);
            // The models take turns within a block, so the cap has to be set again before each
            // call. Each model stays with one build throughout, so a small error in its state can
            // carry into later blocks and be seen there.
            InstructionSet::cap (builds[b]);
            models[b]->process (outputs[b]);
        }
        for (int b = 1; b < numBuilds; ++b)
        {
            // Comparing bytes is stricter than comparing floats: 0.0f and -0.0f count as different
            // here.
            for (int ch = 0; ch < numChannels; ++ch)
                ASSERT_EQ (std::memcmp (outputs[b].getReadPointer (ch), outputs[0].getReadPointer (ch),
                                        sizeof (float) * (size_t)n),
                           0)
                    << models[0]->getName() << ", build " << b << ", block " << block << ", channel " << ch;
            ASSERT_EQ (models[b]->meterGrDb.load(), models[0]->meterGrDb.load())
                << models[0]->getName() << ", build " << b << ", block " << block;
        }
    }
}

TEST_P (EveryModel, SilenceAfterResetIsSilence)
{
    auto model = make();
    test::runModel (*model, test::samplesOf (0.3, sr()), loudNoise (3));
    model->reset();
    EXPECT_EQ (model->meterGrDb.load(), 0.0f);

    for (int ch = 0; ch < 2; ++ch)
    {
        std::vector<float> out;
        test::runModel (
            *model, 4096, [] (std::int64_t, int) { return 0.0f; }, 2, &out, ch);
        // A negative zero passes, since -0.0f == 0.0f; any other residue of the noise, however
        // small, fails.
        for (const float y : out)
            ASSERT_EQ (y, 0.0f) << model->getName();
    }
    EXPECT_EQ (model->meterGrDb.load(), 0.0f);
}

TEST_P (EveryModel, ZeroSampleBufferChangesNothingAndClearsTheMeter)
{
    auto touched = make(), untouched = make();
    const auto n = test::samplesOf (0.1, sr());
    test::runModel (*touched, n, loudNoise (5));
    test::runModel (*untouched, n, loudNoise (5));

    juce::AudioBuffer<float> empty (2, 0);
    touched->process (empty);
    EXPECT_EQ (touched->meterGrDb.load(), 0.0f);

    // Both models advance 2048 samples per pass and so stay in step. The left channel is compared
    // over the first stretch and the right over the next, with a new seed.
    for (int ch = 0; ch < 2; ++ch)
        EXPECT_EQ (outputOf (*touched, 2048, 9 + (std::uint32_t)ch, ch),
                   outputOf (*untouched, 2048, 9 + (std::uint32_t)ch, ch))
            << touched->getName();
}

TEST_P (EveryModel, MonoBufferIsTheLeftChannelOfASilentRightPair)
{
    auto mono = make(), stereo = make();
    test::Noise a (11), b (11);
    std::vector<float> monoOut, stereoOut;
    const auto n = test::samplesOf (0.2, sr());
    test::runModel (
        *mono, n, [&] (std::int64_t, int) { return a.next (0.9f); }, 1, &monoOut);
    // The right channel returns zero without drawing from b, which keeps a and b at the same
    // position. The rule excludes a detector that averages over the channels present: 0.8 alone
    // would read 0.8 in mono but 0.4 beside a silent right channel.
    test::runModel (
        *stereo, n, [&] (std::int64_t, int ch) { return ch == 0 ? b.next (0.9f) : 0.0f; }, 2, &stereoOut);
    EXPECT_EQ (monoOut, stereoOut) << mono->getName();
    EXPECT_EQ (mono->meterGrDb.load(), stereo->meterGrDb.load());
}

TEST_P (EveryModel, MonoBufferLeavesTheSecondChannelAlone)
{
    // Both models leave the first phase with the same right-channel memory
    // and a silent, fully decayed left channel. One of them then processes a
    // mono block. With silence in, the right channel's output is the decay of
    // its own memory, whatever the gain, so it must come out the same.
    const auto burst = test::samplesOf (0.2, sr()), tail = test::samplesOf (2.0, sr());
    const auto firstPhase = [&] (std::uint32_t seed)
    {
        return [left = test::Noise (seed), right = test::Noise (seed + 1), burst] (std::int64_t i, int ch) mutable
        {
            const float r = right.next (0.8f), l = left.next (0.8f);
            return ch == 1 ? r : (i < burst ? l : 0.0f);
        };
    };
    auto withMono = make(), withoutMono = make();
    test::runModel (*withMono, burst + tail, firstPhase (21));
    test::runModel (*withoutMono, burst + tail, firstPhase (21));

    test::Noise m (31);
    // The mono block repeats the burst and the 2 s of silence, so the left channel has decayed
    // again before the two models are compared.
    test::runModel (
        *withMono, burst + tail, [&] (std::int64_t i, int) { return i < burst ? m.next (0.9f) : 0.0f; }, 1);

    std::vector<float> a, b;
    const auto silence = [] (std::int64_t, int) { return 0.0f; };
    test::runModel (*withMono, 4096, silence, 2, &a, 1);
    test::runModel (*withoutMono, 4096, silence, 2, &b, 1);
    EXPECT_EQ (a, b) << withMono->getName();
    // Without this check the test would also pass if both models had lost their right-channel
    // memory, since two silent outputs are equal.
    EXPECT_NE (a.front(), 0.0f) << "the right channel should still ring";
}

TEST_P (EveryModel, BadInputNeverCrashesAndResetRestoresANewModel)
{
    // Besides NaN and the infinities, 1e30 is finite but overflows a float when squared, and the
    // last two lie below the smallest normal float, about 1.18e-38.
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(),
                         std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity(),
                         1e30f,
                         -1e30f,
                         1e-40f,
                         -1e-39f};
    const auto reference = [this] (CompressorBase& model)
    {
        std::vector<float> left, right;
        test::runModel (model, 8192, loudNoise (41), 2, &left, 0);
        // The reset lets the second run start from the same state as the first, so left and right
        // describe the same 8192 samples. A NaN in either vector makes the comparison fail,
        // because NaN is not equal to itself.
        model.reset();
        test::runModel (model, 8192, loudNoise (41), 2, &right, 1);
        return std::make_pair (left, right);
    };
    auto fresh = make();
    const auto expected = reference (*fresh);

    for (const float value : bad)
    {
        auto model = make();
        test::Noise noise (43);
        // Isolated bad samples, then a stretch of nothing else, in either channel.
        test::runModel (*model, 20000,
                        [&] (std::int64_t i, int ch)
                        {
                            const float x = noise.next (0.9f);
                            // Sample 0 is bad on the left, 997 on the right, 1994 on the left
                            // again. From 15001 to 15999 both channels are bad, and then noise
                            // returns, so the model also has to run on from whatever state that
                            // left.
                            return (i % 997 == 0 && ch == (i / 997) % 2) || (i > 15000 && i < 16000) ? value : x;
                        });
        model->reset();
        EXPECT_EQ (model->meterGrDb.load(), 0.0f);
        EXPECT_EQ (reference (*model), expected) << model->getName() << " after " << value;
    }
}

TEST_P (EveryModel, DenormalInputGivesFiniteOutput)
{
    auto model = make();
    std::vector<float> out;
    test::runModel (
        *model, 8192, [] (std::int64_t i, int) { return i % 2 == 0 ? 1e-40f : -3e-39f; }, 2, &out);
    for (const float y : out)
        ASSERT_TRUE (std::isfinite (y));
}

// Behind hosts at 8 and 11.025 kHz the models run at 16 and 22.05 kHz, where
// several of their tone filters' corners lie above Nyquist.
TEST (ModelsAtLowRates, StayStableWhenTheirCornersLieAboveNyquist)
{
    // Nyquist is 8000 Hz at the first rate and 11025 Hz at the second, so a corner at 10 kHz would
    // lie above one and below the other.
    for (const double rate : {16000.0, 22050.0})
        for (int slot = 0; slot < test::kNumModels; ++slot)
        {
            auto model = test::makePreparedModel (slot, rate);
            SCOPED_TRACE (model->getName() + " at " + juce::String (rate));
            std::vector<float> out;
            test::runModel (*model, 32768, loudNoise (5), 2, &out);
            float peak = 0.0f;
            for (const float y : out)
            {
                ASSERT_TRUE (std::isfinite (y));
                peak = std::max (peak, std::abs (y));
            }
            // 4.0 is about 12 dB over full scale, which catches a filter that grows without bound
            // while its output is still finite.
            EXPECT_LT (peak, 4.0f);
        }
}

TEST_P (EveryModel, PrepareEndsWithAReset)
{
    // Both copies get the same multipliers before prepare, so they differ only in the noise the
    // first one processes and its second prepare.
    const auto prepared = [this]
    {
        auto model = test::makeModel (slot());
        model->setTimeMultipliers (0.25f, 4.0f);
        model->prepare (sr(), 512);
        return model;
    };
    auto model = prepared(), fresh = prepared();
    test::runModel (*model, 4096, loudNoise (51));
    // No reset is called here, so prepare itself has to clear what the 4096 samples left behind.
    model->prepare (sr(), 512);
    EXPECT_EQ (model->meterGrDb.load(), 0.0f);
    EXPECT_EQ (outputOf (*model, 4096, 53, 0), outputOf (*fresh, 4096, 53, 0)) << model->getName();
}

} // namespace
} // namespace kestrune
