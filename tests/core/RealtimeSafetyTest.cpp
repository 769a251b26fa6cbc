// Counts heap allocations and mutex locks made by the current thread while an
// audio call runs. AllocationCounter.cpp replaces the global allocation
// functions and pthread_mutex_lock for this executable only; they count only
// inside a CountAllocations scope.

#include "AllocationCounter.h"
#include "ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>

namespace kestrune
{
namespace
{

class RealtimeSafety : public testing::Test
{
protected:
    void SetUp() override
    {
        if (!CountAllocations::available())
            GTEST_SKIP() << "the allocation hooks are off under sanitizers";
    }
};

TEST_F (RealtimeSafety, TheHooksSeeAllocationsAndLocks)
{
    std::mutex mutex;
    {
        CountAllocations call;
        // Through volatile pointers: the compiler may drop a new/delete or
        // malloc/free pair whose pointer goes nowhere.
        int* volatile object = new int (1);
        delete object;
        void* volatile block = std::malloc (16);
        std::free (block);
        const std::lock_guard<std::mutex> lock (mutex);
        juce::CriticalSection section;
        const juce::ScopedLock scoped (section);
        call.stop();
        EXPECT_EQ (call.count(), 2);
        EXPECT_EQ (call.locks(), 2);
    }
}

// Moves every parameter (and the solo flags) at random between host blocks
// of random size, including blocks larger than prepared and non-finite input.
void runWithMovingParameters (KestruneProcessor& proc, int numChannels, int blocks, int seed)
{
    juce::Random rng (seed);
    juce::AudioBuffer<float> buffer (numChannels, 4096);
    juce::MidiBuffer midi;
    auto& params = proc.getParameters();
    int totalAllocations = 0, totalLocks = 0;

    for (int block = 0; block < blocks; ++block)
    {
        for (int moves = 0; moves < 4; ++moves)
            params[rng.nextInt (params.size())]->setValueNotifyingHost (rng.nextFloat());
        if (rng.nextInt (10) == 0)
            proc.solo[(size_t)rng.nextInt (7)] = rng.nextBool();

        const int n = 1 + rng.nextInt (buffer.getNumSamples());
        for (int ch = 0; ch < numChannels; ++ch)
            for (int i = 0; i < n; ++i)
                buffer.setSample (ch, i, 0.8f * (rng.nextFloat() - 0.5f) * (float)(1 + (block / 50) % 4));
        if (rng.nextInt (40) == 0)
            buffer.setSample (0, rng.nextInt (n), std::numeric_limits<float>::quiet_NaN());

        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), numChannels, n);
        {
            CountAllocations call;
            if (rng.nextInt (8) == 0)
                proc.processBlockBypassed (view, midi);
            else
                proc.processBlock (view, midi);
            call.stop();
            totalAllocations += call.count();
            totalLocks += call.locks();
        }
    }

    EXPECT_EQ (totalAllocations, 0);
    EXPECT_EQ (totalLocks, 0);
}

struct RunCase
{
    double rate;
    int block;
    int channels;
};

class NoAllocation : public RealtimeSafety, public testing::WithParamInterface<RunCase>
{
};

TEST_P (NoAllocation, LongRunWithParametersMoving)
{
    const auto c = GetParam();
    KestruneProcessor proc;
    proc.prepareToPlay (c.rate, c.block);
    runWithMovingParameters (proc, c.channels, 600, (int)c.rate + c.block);
}

INSTANTIATE_TEST_SUITE_P (Setups, NoAllocation,
                          testing::Values (RunCase{44100.0, 512, 2}, RunCase{48000.0, 64, 2}, RunCase{96000.0, 256, 2},
                                           RunCase{44100.0, 128, 1}),
                          [] (const testing::TestParamInfo<RunCase>& p)
                          {
                              return std::to_string ((int)p.param.rate) + "Hz_block" + std::to_string (p.param.block) +
                                     (p.param.channels == 1 ? "_mono" : "_stereo");
                          });

TEST_F (RealtimeSafety, UnpreparedProcessorNeitherAllocatesNorLocks)
{
    KestruneProcessor proc;
    juce::AudioBuffer<float> buffer (2, 512);
    buffer.clear();
    juce::MidiBuffer midi;
    CountAllocations call;
    proc.processBlock (buffer, midi);
    proc.processBlockBypassed (buffer, midi);
    call.stop();
    EXPECT_EQ (call.count(), 0);
    EXPECT_EQ (call.locks(), 0);
}

} // namespace
} // namespace kestrune
