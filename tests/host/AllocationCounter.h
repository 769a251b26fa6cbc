#pragma once

// Counts the heap allocations (malloc, calloc, realloc, and so operator new)
// that the calling thread makes inside a CountAllocations scope, wherever in
// the process they come from: the host executable replaces the allocation
// functions and exports them, so a plug-in loaded from a bundle calls them too.
// Builds with a sanitizer keep the sanitizer's allocator and count nothing.
namespace kestrune
{

class CountAllocations
{
public:
    CountAllocations();
    ~CountAllocations();

    static bool available();
    int count() const;

private:
    int start;
};

} // namespace kestrune
