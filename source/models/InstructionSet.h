#pragma once

// The models' sample loops are compiled twice on x86: for the x86-64
// baseline (SSE2) and for AVX2, whose wider registers and three-operand
// forms run the same loops in about three quarters of the time. A loop is
// written once, as an always-inlined member template, and each entry point
// inlines it for its own instruction set. AVX2 is used for width only: no
// fused multiply-adds, no change in the order of operations, so both builds
// give the same samples bit for bit.
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define KESTRUNE_WIDE_LOOPS 1
#define KESTRUNE_WIDE_TARGET __attribute__ ((target ("avx2")))
#define KESTRUNE_LOOP_INLINE __attribute__ ((always_inline)) inline
#else
#define KESTRUNE_WIDE_LOOPS 0
#define KESTRUNE_WIDE_TARGET
#define KESTRUNE_LOOP_INLINE inline
#endif

namespace kestrune
{

// Which of the two builds the models run: the AVX2 one when the processor
// and the operating system support it, unless it has been disallowed.
class InstructionSet
{
public:
    static bool wideSupported() noexcept;
    static bool wide() noexcept;
    // Pins the baseline build (false) or lets the choice follow the processor
    // again (true); for comparing the two builds.
    static void allowWide (bool allowed) noexcept;
};

} // namespace kestrune
