/*
 * Replaces malloc, calloc and realloc with versions that note the call and pass it on to glibc, so
 * that a scope object can tell how many allocations its thread made. The tally is not reset
 * between scopes; each scope remembers where it stood at the start and reports the difference.
 */
#include "AllocationCounter.h"

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KESTRUNE_COUNT_ALLOCATIONS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KESTRUNE_COUNT_ALLOCATIONS 0
#endif
#endif
#ifndef KESTRUNE_COUNT_ALLOCATIONS
#define KESTRUNE_COUNT_ALLOCATIONS 1
#endif

namespace
{
thread_local bool counting = false;
thread_local int allocations = 0;

inline void note() noexcept
{
    if (counting)
        ++allocations;
}
} // namespace

#if KESTRUNE_COUNT_ALLOCATIONS
// These are glibc's own entry points. Calling malloc by name from its replacement would recurse
// without end.
extern "C" void* __libc_malloc (std::size_t);
extern "C" void* __libc_calloc (std::size_t, std::size_t);
extern "C" void* __libc_realloc (void*, std::size_t);

extern "C" void* malloc (std::size_t size)
{
    note();
    return __libc_malloc (size);
}

extern "C" void* calloc (std::size_t n, std::size_t size)
{
    note();
    return __libc_calloc (n, size);
}

extern "C" void* realloc (void* p, std::size_t size)
{
    note();
    return __libc_realloc (p, size);
}
#endif

namespace kestrune
{

CountAllocations::CountAllocations() : start (allocations)
{
    counting = true;
}

CountAllocations::~CountAllocations()
{
    counting = false;
}

bool CountAllocations::available()
{
    return KESTRUNE_COUNT_ALLOCATIONS != 0;
}

int CountAllocations::count() const
{
    return allocations - start;
}

} // namespace kestrune
