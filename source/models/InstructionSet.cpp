/*
 * Picks the widest loop build the models may run: what the processor supports, lowered by a shared
 * cap that starts at AVX-512.
 */
#include "models/InstructionSet.h"

#include <algorithm>
#include <atomic>

namespace kestrune
{

namespace
{
std::atomic<InstructionSet::Loops> widestAllowed{InstructionSet::Loops::avx512};
}

InstructionSet::Loops InstructionSet::supported() noexcept
{
#if KESTRUNE_WIDE_LOOPS
    // AVX-512 needs an AMD processor with all four extensions; others fall through to the AVX2
    // test.
    if (__builtin_cpu_is ("amd") && __builtin_cpu_supports ("avx512f") && __builtin_cpu_supports ("avx512vl") &&
        __builtin_cpu_supports ("avx512bw") && __builtin_cpu_supports ("avx512dq"))
        return Loops::avx512;
    if (__builtin_cpu_supports ("avx2"))
        return Loops::avx2;
#endif
    return Loops::baseline;
}

InstructionSet::Loops InstructionSet::chosen() noexcept
{
    // The smaller enumerator wins, so Loops must ascend in width.
    return std::min (supported(), widestAllowed.load (std::memory_order_relaxed));
}

void InstructionSet::cap (Loops widest) noexcept
{
    widestAllowed.store (widest, std::memory_order_relaxed);
}

} // namespace kestrune
