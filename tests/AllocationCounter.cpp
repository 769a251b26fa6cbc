#include "AllocationCounter.h"

#include <dlfcn.h>
#include <pthread.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KESTRUNE_COUNT_ALLOCATIONS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define KESTRUNE_COUNT_ALLOCATIONS 0
#endif
#endif
#ifndef KESTRUNE_COUNT_ALLOCATIONS
#define KESTRUNE_COUNT_ALLOCATIONS 1
#endif

// The replacement operator new takes its memory from malloc, so its delete
// frees it; GCC cannot see that pairing once the calls are inlined.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace
{
// Counters only grow; a scope reads how far they moved while it counted.
thread_local bool counting = false;
thread_local int allocationCount = 0;
thread_local int lockCount = 0;

[[maybe_unused]] void noteAllocation() noexcept
{
    if (counting)
        ++allocationCount;
}
} // namespace

#if KESTRUNE_COUNT_ALLOCATIONS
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
    if (counting)
        ++lockCount;
    return real (mutex);
}

namespace
{
// libstdc++'s aligned operator new allocates with aligned_alloc, which the
// replaced malloc never sees: the aligned forms are replaced here too.
void* allocateAligned (std::size_t size, std::align_val_t align)
{
    noteAllocation();
    void* p = nullptr;
    if (posix_memalign (&p, std::max (sizeof (void*), (std::size_t)align), size == 0 ? 1 : size) != 0)
        throw std::bad_alloc();
    return p;
}
} // namespace

// The allocation goes to __libc_malloc, past the replaced malloc, so that it
// counts once.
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

CountAllocations::CountAllocations() : startAllocations (allocationCount), startLocks (lockCount)
{
    counting = true;
}

CountAllocations::~CountAllocations()
{
    stop();
}

void CountAllocations::stop()
{
    counting = false;
}

bool CountAllocations::available()
{
    return KESTRUNE_COUNT_ALLOCATIONS != 0;
}

int CountAllocations::count() const
{
    return allocationCount - startAllocations;
}

int CountAllocations::locks() const
{
    return lockCount - startLocks;
}

} // namespace kestrune
