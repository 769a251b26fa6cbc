#pragma once

// Counts the heap allocations (malloc, calloc, realloc, every operator new)
// and the mutex locks that the calling thread makes inside a CountAllocations
// scope, wherever in the process they come from. The executable that links
// AllocationCounter.cpp replaces those functions; a host executable exports
// malloc, calloc and realloc as well, so a plug-in loaded from a bundle calls
// them too (its operator new allocates through malloc).
// Builds with a sanitizer keep the sanitizer's allocator and count nothing:
// available() says whether the counts mean anything.
namespace kestrune
{

class CountAllocations
{
public:
    CountAllocations();
    ~CountAllocations();

    CountAllocations (const CountAllocations&) = delete;
    CountAllocations& operator= (const CountAllocations&) = delete;

    static bool available();

    // Ends counting before the scope does, so that what the test itself does
    // next (a failing expectation formats a message on the heap) is not counted.
    void stop();

    int count() const;
    int locks() const;

private:
    int startAllocations;
    int startLocks;
};

} // namespace kestrune
