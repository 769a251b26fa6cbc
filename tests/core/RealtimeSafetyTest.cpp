// Counts heap allocations and mutex locks made by the current thread while an
// audio call runs. The global allocation functions and pthread_mutex_lock are
// replaced for this executable only; they count only inside a ScopedAudioCall.

#include "ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>

#include <cstdlib>
#include <mutex>
#include <new>

// Sanitizers bring their own allocator and interceptors; the hooks stay out of
// their way there and the counting tests skip.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KESTRUNE_ALLOCATION_HOOKS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define KESTRUNE_ALLOCATION_HOOKS 0
#endif
#endif
#ifndef KESTRUNE_ALLOCATION_HOOKS
#define KESTRUNE_ALLOCATION_HOOKS 1
#endif

// The replacement operator new takes its memory from malloc, so its delete
// frees it; GCC cannot see that pairing once the calls are inlined.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace
{
thread_local bool insideAudioCall = false;
thread_local int allocations = 0;
thread_local int locks = 0;

struct ScopedAudioCall
{
    ScopedAudioCall()
    {
        allocations = locks = 0;
        insideAudioCall = true;
    }
    ~ScopedAudioCall() { insideAudioCall = false; }
};
} // namespace

#if KESTRUNE_ALLOCATION_HOOKS
namespace
{
void noteAllocation() noexcept
{
    if (insideAudioCall)
        ++allocations;
}

void* allocateAligned (std::size_t size, std::align_val_t align)
{
    noteAllocation();
    void* p = nullptr;
    if (posix_memalign (&p, std::max (sizeof (void*), (std::size_t)align), size == 0 ? 1 : size) != 0)
        throw std::bad_alloc();
    return p;
}
} // namespace

extern "C" void* __libc_malloc (std::size_t);
extern "C" void* __libc_calloc (std::size_t, std::size_t);
extern "C" void* __libc_realloc (void*, std::size_t);

extern "C" void* malloc (std::size_t size)
{
    noteAllocation();
    return __libc_malloc (size);
}

extern "C" void* calloc (std::size_t n, std::size_t size)
{
    noteAllocation();
    return __libc_calloc (n, size);
}

extern "C" void* realloc (void* p, std::size_t size)
{
    noteAllocation();
    return __libc_realloc (p, size);
}

extern "C" int pthread_mutex_lock (pthread_mutex_t* mutex)
{
    using Lock = int (*) (pthread_mutex_t*);
    static const auto real = (Lock)dlsym (RTLD_NEXT, "pthread_mutex_lock");
    if (insideAudioCall)
        ++locks;
    return real (mutex);
}

// malloc above already counts; operator new must not count twice.
void* operator new (std::size_t size)
{
    if (void* p = __libc_malloc (size == 0 ? 1 : size))
    {
        noteAllocation();
        return p;
    }
    throw std::bad_alloc();
}
void* operator new[] (std::size_t size)
{
    return operator new (size);
}
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    noteAllocation();
    return __libc_malloc (size == 0 ? 1 : size);
}
void* operator new[] (std::size_t size, const std::nothrow_t& tag) noexcept
{
    return operator new (size, tag);
}
void* operator new (std::size_t size, std::align_val_t align)
{
    return allocateAligned (size, align);
}
void* operator new[] (std::size_t size, std::align_val_t align)
{
    return allocateAligned (size, align);
}
void operator delete (void* p) noexcept
{
    std::free (p);
}
void operator delete[] (void* p) noexcept
{
    std::free (p);
}
void operator delete (void* p, std::size_t) noexcept
{
    std::free (p);
}
void operator delete[] (void* p, std::size_t) noexcept
{
    std::free (p);
}
void operator delete (void* p, std::align_val_t) noexcept
{
    std::free (p);
}
void operator delete[] (void* p, std::align_val_t) noexcept
{
    std::free (p);
}
void operator delete (void* p, std::size_t, std::align_val_t) noexcept
{
    std::free (p);
}
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept
{
    std::free (p);
}

#endif

namespace kestrune
{
namespace
{

class RealtimeSafety : public testing::Test
{
protected:
    void SetUp() override
    {
        if (!KESTRUNE_ALLOCATION_HOOKS)
            GTEST_SKIP() << "the allocation hooks are off under sanitizers";
    }
};

TEST_F (RealtimeSafety, TheHooksSeeAllocationsAndLocks)
{
    std::mutex mutex;
    {
        ScopedAudioCall call;
        delete new int (1);
        std::free (std::malloc (16));
        const std::lock_guard<std::mutex> lock (mutex);
        juce::CriticalSection section;
        const juce::ScopedLock scoped (section);
        insideAudioCall = false;
        EXPECT_EQ (allocations, 2);
        EXPECT_EQ (locks, 2);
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
            ScopedAudioCall call;
            if (rng.nextInt (8) == 0)
                proc.processBlockBypassed (view, midi);
            else
                proc.processBlock (view, midi);
            insideAudioCall = false;
            totalAllocations += allocations;
            totalLocks += locks;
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
    ScopedAudioCall call;
    proc.processBlock (buffer, midi);
    proc.processBlockBypassed (buffer, midi);
    insideAudioCall = false;
    EXPECT_EQ (allocations, 0);
    EXPECT_EQ (locks, 0);
}

} // namespace
} // namespace kestrune
