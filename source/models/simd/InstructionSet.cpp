#include "models/simd/InstructionSet.h"

#include <algorithm>
#include <atomic>

namespace kestrune
{

namespace
{
InstructionSet::Loops detect() noexcept
{
#if KESTRUNE_WIDE_LOOPS
    // This runs among the library's constructors, perhaps before the one
    // that fills in the processor's feature bits.
    __builtin_cpu_init();
    if (__builtin_cpu_is ("amd") && __builtin_cpu_supports ("avx512f") && __builtin_cpu_supports ("avx512vl") &&
        __builtin_cpu_supports ("avx512bw") && __builtin_cpu_supports ("avx512dq"))
        return InstructionSet::Loops::avx512;
    if (__builtin_cpu_supports ("avx2"))
        return InstructionSet::Loops::avx2;
#endif
    return InstructionSet::Loops::baseline;
}

// Found once, when the library is loaded, not on the audio thread; a block
// processed before then (by another constructor) reads it as the baseline.
const InstructionSet::Loops detected = detect();
std::atomic<InstructionSet::Loops> widestAllowed{InstructionSet::Loops::avx512};
} // namespace

InstructionSet::Loops InstructionSet::supported() noexcept
{
    return detected;
}

InstructionSet::Loops InstructionSet::chosen() noexcept
{
    return std::min (supported(), widestAllowed.load (std::memory_order_relaxed));
}

void InstructionSet::cap (Loops widest) noexcept
{
    widestAllowed.store (widest, std::memory_order_relaxed);
}

} // namespace kestrune
