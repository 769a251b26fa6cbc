#include "models/InstructionSet.h"

#include <atomic>

namespace kestrune
{

namespace
{
std::atomic<bool> wideAllowed{true};
}

bool InstructionSet::wideSupported() noexcept
{
#if KESTRUNE_WIDE_LOOPS
    // libgcc's feature bits include the operating system's support for the
    // wide register state, and are filled in before any constructor runs.
    return __builtin_cpu_supports ("avx2") != 0;
#else
    return false;
#endif
}

bool InstructionSet::wide() noexcept
{
    return wideAllowed.load (std::memory_order_relaxed) && wideSupported();
}

void InstructionSet::allowWide (bool allowed) noexcept
{
    wideAllowed.store (allowed, std::memory_order_relaxed);
}

} // namespace kestrune
