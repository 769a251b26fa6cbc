/*
 * Checks that KestruneProcessor gives the same stream however the host cuts it into blocks, and
 * which state it carries from one block to the next. A typical test sets parameters, calls
 * prepareToPlay, sends a seeded signal through in place and compares the samples, mostly for exact
 * equality. The block size given to prepareToPlay is the length of the sub-blocks into which
 * longer host blocks are split, so several tests pick host blocks that don't line up with it.
 */
#include "ProcessorTestSupport.h"
#include "models/simd/InstructionSet.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace kestrune
{
namespace
{

// The same seed gives the same samples, so tests can repeat a signal. nextFloat lies in [0, 1) and
// is mapped to [-amplitude, amplitude): with amplitude 0.8, a draw of 0.75 becomes 0.4.
juce::AudioBuffer<float> noise (int numChannels, int numSamples, int seed, float amplitude = 0.5f)
{
    return makeSignal (numChannels, numSamples,
                       [rng = juce::Random (seed), amplitude] (int, int) mutable
                       { return amplitude * (2.0f * rng.nextFloat() - 1.0f); });
}

// Compares with ==, so a NaN on either side fails. An ASSERT leaves only this helper; the calling
// test goes on.
void expectIdentical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    ASSERT_EQ (a.getNumChannels(), b.getNumChannels());
    ASSERT_EQ (a.getNumSamples(), b.getNumSamples());
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        for (int i = 0; i < a.getNumSamples(); ++i)
            ASSERT_EQ (a.getSample (ch, i), b.getSample (ch, i)) << "channel " << ch << " sample " << i;
}

class LatencyAtRate : public testing::TestWithParam<double>
{
};

// With every slot disabled the wet path is the conditioned input through the
// output chain, whose low shelves at 80 Hz leave an impulse's peak in place.
TEST_P (LatencyAtRate, ImpulsePeakArrivesAfterTheReportedLatency)
{
    KestruneProcessor proc;
    setAllSlotsEnabled (proc, false);
    proc.prepareToPlay (GetParam(), 512);
    const int latency = proc.getLatencySamples();
    ASSERT_GT (latency, 0);

    auto buffer = makeSignal (2, 2048, [] (int i, int) { return i == 100 ? 1.0f : 0.0f; });
    render (proc, buffer, 512);

    for (int ch = 0; ch < 2; ++ch)
    {
        const float* data = buffer.getReadPointer (ch);
        // Compared by magnitude, so a peak of negative sign would be found too. The impulse enters
        // at sample 100 and has to come out at exactly 100 + latency.
        const auto peak = std::max_element (data, data + buffer.getNumSamples(),
                                            [] (float x, float y) { return std::abs (x) < std::abs (y); });
        EXPECT_EQ (peak - data, 100 + latency);
        // A low peak would mean the impulse was smeared out, and its position would say little
        // about the delay.
        EXPECT_GT (std::abs (*peak), 0.5f);
    }
}

TEST_P (LatencyAtRate, MixZeroIsTheInputDelayedByTheLatency)
{
    KestruneProcessor proc;
    setParam (proc, "mix", 0.0f);
    proc.prepareToPlay (GetParam(), 256);
    const int latency = proc.getLatencySamples();

    const auto input = noise (2, 4000, 3);
    auto output = input;
    // Host blocks of 300 against a prepared 256 make the delay cross block borders at shifting
    // positions.
    render (proc, output, 300);

    // Exact equality leaves no room for wet signal or interpolation: the dry path must be a delay
    // by whole samples, with silence until the first input sample arrives.
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < output.getNumSamples(); ++i)
            ASSERT_EQ (output.getSample (ch, i), i < latency ? 0.0f : input.getSample (ch, i - latency)) << i;
}

// Test names may hold no decimal point, so the rate is cut to an int: 44100.0 becomes "44100Hz".
INSTANTIATE_TEST_SUITE_P (HostRates, LatencyAtRate, testing::Values (44100.0, 48000.0),
                          [] (const testing::TestParamInfo<double>& p)
                          { return std::to_string ((int)p.param) + "Hz"; });

TEST (BlockProcessing, OutputDoesNotDependOnTheHostBlockSize)
{
    const auto input = noise (2, 30000, 5, 0.8f);

    // Each call makes a new processor and a new copy of the input, so the runs differ in their
    // block sizes alone.
    const auto run = [&] (const std::function<int()>& nextBlock)
    {
        KestruneProcessor proc;
        setParam (proc, "deharsh", 0.7f);
        setParam (proc, "pre_hpf", 80.0f);
        setParam (proc, "post_lpf", 9000.0f);
        setParam (proc, "mix", 0.6f);
        proc.prepareToPlay (44100.0, 256);
        auto out = input;
        juce::MidiBuffer midi;
        for (int offset = 0; offset < out.getNumSamples();)
        {
            // The last block is cut to what is left: with 256, 117 blocks cover 29952 samples and
            // the last one has 48.
            const int len = std::min (nextBlock(), out.getNumSamples() - offset);
            // The view refers to the memory of out and copies nothing, so processBlock writes its
            // result straight into the returned buffer.
            juce::AudioBuffer<float> view (out.getArrayOfWritePointers(), 2, offset, len);
            proc.processBlock (view, midi);
            offset += len;
        }
        return out;
    };

    const auto reference = run ([] { return 256; });
    // 1000 is 3 * 256 + 232, so these host blocks end inside a sub-block. The random sizes run
    // from 1 to 4096, from a single sample to many sub-blocks.
    expectIdentical (run ([] { return 1000; }), reference);
    expectIdentical (run ([rng = juce::Random (9)]() mutable { return 1 + rng.nextInt (4096); }), reference);
}

TEST (BlockProcessing, MonoRunsOnTheFirstChannelOnly)
{
    KestruneProcessor proc;
    setParam (proc, "deharsh", 1.0f);
    setParam (proc, "pre_hpf", 100.0f);
    setParam (proc, "post_hpf", 100.0f);
    proc.prepareToPlay (48000.0, 512);

    auto buffer = makeSine (1, 48000, 3000.0, 48000.0, 0.5f);
    render (proc, buffer, 512);

    // Measured over the second half, when the filters have settled. It shows that the mono channel
    // was processed and not muted.
    EXPECT_GT (rms (buffer, 0, 24000, 24000), 0.05);
    ProcessorProbe (proc).forEachSection (
        [] (const char* name, bool right, const Biquad& s)
        {
            // Filter memory that is still exactly zero after a second of signal shows that the
            // right sections were not run on it.
            if (right)
            {
                EXPECT_TRUE (s.x1 == 0.0f && s.x2 == 0.0f && s.y1 == 0.0f && s.y2 == 0.0f) << name;
            }
        });
}

// The left and right chains run side by side; a mono block must still leave
// the right channel's filter memory exactly where the last stereo block left it.
TEST (BlockProcessing, MonoBlocksKeepTheRightChannelMemory)
{
    KestruneProcessor proc;
    setParam (proc, "deharsh", 1.0f);
    setParam (proc, "pre_hpf", 100.0f);
    setParam (proc, "post_lpf", 8000.0f);
    proc.prepareToPlay (48000.0, 512);
    ProcessorProbe probe (proc);

    auto stereo = noise (2, 4096, 21);
    render (proc, stereo, 512);

    // Snapshots are stored in the order of the visit. The second pass matches them by index, so
    // forEachSection has to visit the sections in the same order both times.
    std::vector<std::array<float, 4>> before;
    probe.forEachSection (
        [&] (const char*, bool right, const Biquad& s)
        {
            if (right)
                before.push_back ({s.x1, s.x2, s.y1, s.y2});
        });
    ASSERT_FALSE (before.empty());
    // If the stereo part had left zeros, the comparison below could pass without proving anything.
    EXPECT_NE (before.front()[0], 0.0f);

    auto mono = noise (1, 4096, 22);
    render (proc, mono, 512);

    size_t index = 0;
    probe.forEachSection (
        [&] (const char* name, bool right, const Biquad& s)
        {
            if (right)
            {
                const std::array<float, 4> now{s.x1, s.x2, s.y1, s.y2};
                EXPECT_EQ (now, before[index]) << name;
                ++index;
            }
        });
}

TEST (BlockProcessing, ChannelsAboveTheSecondPassUnchanged)
{
    KestruneProcessor proc;
    proc.prepareToPlay (44100.0, 512);
    const auto input = noise (4, 4096, 13);
    auto buffer = input;
    render (proc, buffer, 512);

    for (int ch = 2; ch < 4; ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            ASSERT_EQ (buffer.getSample (ch, i), input.getSample (ch, i));
    // Shows that the first channel did change, so the equality above doesn't come from a processor
    // that left the whole buffer alone.
    EXPECT_NE (buffer.getSample (0, 3000), input.getSample (0, 3000));
}

// Processing with mix 0 and bypass share the dry ring, so switching between
// them keeps one continuous delayed signal.
TEST (BlockProcessing, BypassDelaysByTheLatencyAndSwitchesContinuously)
{
    KestruneProcessor proc;
    setParam (proc, "mix", 0.0f);
    proc.prepareToPlay (44100.0, 256);
    const int latency = proc.getLatencySamples();

    const auto input = noise (2, 256 * 12, 17);
    auto buffer = input;
    juce::MidiBuffer midi;
    for (int block = 0; block < 12; ++block)
    {
        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, block * 256, 256);
        // Blocks 0-2 and 6-8 are processed, 3-5 and 9-11 bypassed, which gives three switches in
        // both directions.
        if ((block / 3) % 2 == 1)
            proc.processBlockBypassed (view, midi);
        else
            proc.processBlock (view, midi);
    }

    // One check spans all twelve blocks, so a sample lost, repeated or faded at a switch shows up
    // as a mismatch.
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            ASSERT_EQ (buffer.getSample (ch, i), i < latency ? 0.0f : input.getSample (ch, i - latency)) << i;
}

// At 96 kHz the reported latency is 0, so bypass has nothing to delay and must return the input
// bit for bit.
TEST (BlockProcessing, WithoutOversamplingBypassLeavesTheBuffer)
{
    KestruneProcessor proc;
    proc.prepareToPlay (96000.0, 256);
    EXPECT_EQ (proc.getLatencySamples(), 0);
    const auto input = noise (2, 256, 19);
    auto buffer = input;
    juce::MidiBuffer midi;
    proc.processBlockBypassed (buffer, midi);
    expectIdentical (buffer, input);
}

TEST (BlockProcessing, NonFiniteInputSilencesOnlyItsSubBlock)
{
    constexpr int block = 256;
    for (const float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()})
    {
        KestruneProcessor proc;
        proc.prepareToPlay (44100.0, block);

        auto input = noise (2, block * 4, 23);
        // Sample 266 lies in the second sub-block, 256 to 511. Only channel 1 is hit, yet both
        // channels must go silent there.
        input.setSample (1, block + 10, bad);
        auto buffer = input;
        render (proc, buffer, block * 4); // one host block of four sub-blocks

        for (int ch = 0; ch < 2; ++ch)
            for (int i = block; i < 2 * block; ++i)
                ASSERT_EQ (buffer.getSample (ch, i), 0.0f);

        // The next sub-block starts from the clean state, like a fresh processor.
        KestruneProcessor fresh;
        // The reference gets just the input from sample 512 on. Equality shows that neither the
        // bad sample nor the first sub-block left anything in filters or delays.
        fresh.prepareToPlay (44100.0, block);
        juce::AudioBuffer<float> tail (2, 2 * block);
        for (int ch = 0; ch < 2; ++ch)
            tail.copyFrom (ch, 0, input, ch, 2 * block, 2 * block);
        render (fresh, tail, block);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 2 * block; ++i)
                ASSERT_EQ (buffer.getSample (ch, 2 * block + i), tail.getSample (ch, i)) << i;
    }
}

// The guard's scan runs in lanes, as wide as the build, with a scalar tail:
// a non-finite sample anywhere in a sub-block (its first or last sample, in
// a sub-block whose length leaves a tail, on either channel) silences that
// sub-block and no earlier one, in every build.
TEST (BlockProcessing, NonFiniteSampleAnywhereInTheSubBlockIsCaughtInEveryBuild)
{
    constexpr int block = 100;
    struct Case
    {
        int channel, at;
    };
    // As positions within the second sub-block these are 0, 99, 97 and 47. In lanes of 8 or 16 the
    // first 96 samples fill whole vectors, so 97 and 99 fall in the scalar tail and the others in
    // lanes.
    const Case cases[] = {{0, block}, {1, 2 * block - 1}, {0, 2 * block - 3}, {1, block + 47}};
    std::vector<InstructionSet::Loops> builds = {InstructionSet::Loops::baseline};
    // Only builds this machine supports are added, since running wider instructions than the
    // processor has would crash the test.
    for (const auto wider : {InstructionSet::Loops::avx2, InstructionSet::Loops::avx512})
        if (wider <= InstructionSet::supported())
            builds.push_back (wider);

    for (const auto build : builds)
        for (const auto& c : cases)
        {
            SCOPED_TRACE ("build " + std::to_string ((int)build) + ", channel " + std::to_string (c.channel) +
                          ", sample " + std::to_string (c.at));
            // Set before the processor exists, so that construction and preparation already run
            // under the chosen build.
            InstructionSet::cap (build);
            KestruneProcessor proc;
            proc.prepareToPlay (44100.0, block);
            auto buffer = noise (2, 2 * block, 29);
            buffer.setSample (c.channel, c.at, std::numeric_limits<float>::infinity());
            render (proc, buffer, 2 * block);

            EXPECT_GT (rms (buffer, 0, 0, block), 0.0); // the first sub-block is processed
            for (int ch = 0; ch < 2; ++ch)
                for (int i = block; i < 2 * block; ++i)
                    ASSERT_EQ (buffer.getSample (ch, i), 0.0f) << "channel " << ch << " sample " << i;
        }
    // The cap outlives the processors, so it is raised to the widest build again for the tests
    // that follow.
    InstructionSet::cap (InstructionSet::Loops::avx512);
}

// Host rates far from the usual ones: every filter of the path stays stable.
TEST (BlockProcessing, StaysFiniteAtUnusualHostRates)
{
    for (const double rate : {8000.0, 11025.0, 22050.0, 192000.0})
    {
        KestruneProcessor proc;
        setParam (proc, "deharsh", 1.0f);
        proc.prepareToPlay (rate, 512);
        // Two seconds of noise. The levels below are taken over the second one, at 8000 Hz samples
        // 8000 to 15999, after the start has died away.
        auto buffer = noise (2, (int)rate * 2, 37);
        render (proc, buffer, 512);
        EXPECT_GT (rms (buffer, 0, (int)rate, (int)rate), 0.01) << rate; // not silenced by the guard
        // The input's level is about 0.29, so 2.0 leaves room for gain but not for a filter that
        // runs away. A NaN level fails too, as its comparison is false.
        EXPECT_LT (rms (buffer, 0, (int)rate, (int)rate), 2.0) << rate;
    }
}

TEST (BlockProcessing, UnpreparedAndEmptyBuffersAreLeftAlone)
{
    KestruneProcessor proc;
    juce::MidiBuffer midi;
    auto buffer = noise (2, 128, 29);
    const auto input = buffer;
    // Called before prepareToPlay on purpose: the samples must come back unchanged.
    proc.processBlock (buffer, midi);
    expectIdentical (buffer, input);

    // Blocks without samples or without channels leave no trace: the
    // processor goes on exactly as one that never saw them.
    proc.prepareToPlay (44100.0, 64);
    KestruneProcessor untouched;
    untouched.prepareToPlay (44100.0, 64);
    // Fills the filter and delay memory of both processors alike. Without it, an empty block that
    // reset the state would go unnoticed.
    auto warmUp = noise (2, 4096, 31);
    auto warmUpReference = warmUp;
    render (proc, warmUp, 64);
    render (untouched, warmUpReference, 64);

    juce::AudioBuffer<float> empty (2, 0);
    proc.processBlock (empty, midi);
    proc.processBlockBypassed (empty, midi);
    juce::AudioBuffer<float> noChannels (0, 64);
    proc.processBlock (noChannels, midi);
    proc.processBlockBypassed (noChannels, midi);
    EXPECT_EQ (empty.getNumSamples(), 0);
    EXPECT_EQ (noChannels.getNumChannels(), 0);

    // Both processors continue with the same new noise, so any state touched by the four empty
    // calls would show as a difference here.
    auto after = noise (2, 4096, 41);
    auto afterReference = after;
    render (proc, after, 64);
    render (untouched, afterReference, 64);
    expectIdentical (after, afterReference);
}

} // namespace
} // namespace kestrune
