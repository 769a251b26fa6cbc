#pragma once

#include "models/simd/InstructionSet.h"

namespace kestrune
{

// Runs body() as a function of its own, with everything it calls inlined,
// in the build the models' loops run (see runLoop). For the short loops
// after a model's long one: inside it, whose size uses up the inliner's
// budget, their filters would be called per sample with their memories in
// memory; here they are inlined and keep their memories in registers.
template <typename Body>
__attribute__ ((noinline, flatten)) void runOutOfLineBaseline (Body& body) noexcept
{
    body();
}

template <typename Body>
KESTRUNE_AVX2_TARGET __attribute__ ((noinline, flatten)) void runOutOfLineAvx2 (Body& body) noexcept
{
    body();
}

template <typename Body>
KESTRUNE_AVX512_TARGET __attribute__ ((noinline, flatten)) void runOutOfLineAvx512 (Body& body) noexcept
{
    body();
}

template <typename Body>
KESTRUNE_LOOP_INLINE void runOutOfLine (Body&& body) noexcept
{
    switch (InstructionSet::chosen())
    {
    case InstructionSet::Loops::avx512:
        runOutOfLineAvx512 (body);
        return;
    case InstructionSet::Loops::avx2:
        runOutOfLineAvx2 (body);
        return;
    case InstructionSet::Loops::baseline:
        break;
    }
    runOutOfLineBaseline (body);
}

} // namespace kestrune
