#pragma once

// The models' sample loops are compiled three times on x86: for the x86-64
// baseline (SSE2), for AVX2, whose wider registers and three-operand forms run
// the same loops in about three quarters of the time, and for AVX-512. A loop
// is written once, as an always-inlined member template, and each entry
// point inlines it for its own instruction set. The wider sets are used for
// width only: no fused multiply-adds (the model sources are compiled with
// -ffp-contract=off), no change in the order of operations, so every build
// gives the same samples bit for bit.
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define KESTRUNE_WIDE_LOOPS 1
#define KESTRUNE_AVX2_TARGET __attribute__ ((target ("avx2")))
#if defined(__clang__)
#define KESTRUNE_AVX512_TARGET                                                                                         \
    __attribute__ ((target ("avx2,avx512f,avx512vl,avx512bw,avx512dq"), min_vector_width (512)))
#else
#define KESTRUNE_AVX512_TARGET                                                                                         \
    __attribute__ ((target ("avx2,avx512f,avx512vl,avx512bw,avx512dq,prefer-vector-width=512")))
#endif
#define KESTRUNE_LOOP_INLINE __attribute__ ((always_inline)) inline
#else
#define KESTRUNE_WIDE_LOOPS 0
#define KESTRUNE_AVX2_TARGET
#define KESTRUNE_AVX512_TARGET
#define KESTRUNE_LOOP_INLINE inline
#endif

namespace kestrune
{

// Which build of the loops the models run.
class InstructionSet
{
public:
    enum class Loops
    {
        baseline,
        avx2,
        avx512
    };

    // The widest build this processor runs well: AVX-512 only on AMD's
    // processors, which run it at full clock (several Intel generations
    // slow the whole core down for it), else AVX2 where there is AVX2. The
    // processor's feature bits include the operating system's support for
    // the wide register state.
    static Loops supported() noexcept;

    // The build the models run: the supported one, or the cap if narrower.
    static Loops chosen() noexcept;

    // Caps the build (Loops::avx512 lifts the cap); for comparing builds.
    static void cap (Loops widest) noexcept;
};

} // namespace kestrune
