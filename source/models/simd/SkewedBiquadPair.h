#pragma once

#include "models/Biquad.h"
#include "models/simd/InstructionSet.h"
#include "models/simd/StereoFrame.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kestrune
{

// Two filter sections in series for a left/right pair in one register:
// lanes 0 and 1 hold the first section, lanes 2 and 3 the second, which
// works two samples behind and takes the first's output from the register's
// own y2, so that one sweep of multiplies and adds steps both and the
// register's recursion spans two steps. Each lane runs the operations of
// Biquad::process, so the samples are those of the two sections run one
// after the other. A run over n samples in place takes the steps 0 .. n + 1:
// step s reads sample s and writes sample s - 2. Unlike BiquadCascade, whose
// runs are loops of their own, the steps are called one by one, so that
// another chain can step in the same loop.
class SkewedBiquadPair
{
public:
    static constexpr int kSkew = 2;

    void load (const Biquad& firstLeft, const Biquad& firstRight, const Biquad& secondLeft,
               const Biquad& secondRight) noexcept
    {
        const auto lanes = [&] (float Biquad::*m)
        {
            StereoFrame v = StereoFrame::expand (firstLeft.*m);
            v.set (1, firstRight.*m);
            v.set (2, secondLeft.*m);
            v.set (3, secondRight.*m);
            return v;
        };
        pair.b0 = lanes (&Biquad::b0);
        pair.b1 = lanes (&Biquad::b1);
        pair.b2 = lanes (&Biquad::b2);
        pair.a1 = lanes (&Biquad::a1);
        pair.a2 = lanes (&Biquad::a2);
        pair.x1 = lanes (&Biquad::x1);
        pair.x2 = lanes (&Biquad::x2);
        pair.y1 = lanes (&Biquad::y1);
        pair.y2 = lanes (&Biquad::y2);
    }

    // A mono pair leaves the right sections as they were.
    template <int NumChannels>
    void store (Biquad& firstLeft, Biquad& firstRight, Biquad& secondLeft, Biquad& secondRight) const noexcept
    {
        storeSection (0, firstLeft);
        storeSection (2, secondLeft);
        if constexpr (NumChannels == 2)
        {
            storeSection (1, firstRight);
            storeSection (3, secondRight);
        }
    }

    // The register, which a loop of steps copies into a local before it and
    // back after it, so that the compiler keeps it in registers.
    BasicBiquad<StereoFrame>& registers() noexcept { return pair; }

    // A step of `pair` where both sections have a sample: 2 <= s < n.
    template <int NumChannels>
    KESTRUNE_LOOP_INLINE static void step (BasicBiquad<StereoFrame>& pair, float* left, float* right, int s) noexcept
    {
        storeOutput<NumChannels> (sweep (pair, loadFrame (left + s, right + s)), left + s - kSkew, right + s - kSkew);
    }

    // Any step of a run of n samples. The second section keeps its
    // memories while its first sample is still to come; the first runs on
    // zeros past its last sample, since its outputs from then on reach
    // nothing, and gets its memories as they were after that sample back
    // at the run's end.
    template <int NumChannels>
    KESTRUNE_LOOP_INLINE void edgeStep (float* left, float* right, int n, int s) noexcept
    {
        if (s == n)
            finished = pair;
        const BasicBiquad<StereoFrame> before = pair;
        const StereoFrame y = sweep (pair, s < n ? loadFrame (left + s, right + s) : StereoFrame::expand (0.0f));
        if (s < kSkew)
            keepMemories (pair, before, true);
        else
            storeOutput<NumChannels> (y, left + s - kSkew, right + s - kSkew);
        if (s == n + 1)
            keepMemories (pair, finished, false);
    }

private:
    BasicBiquad<StereoFrame> pair, finished;

    KESTRUNE_LOOP_INLINE static StereoFrame sweep (BasicBiquad<StereoFrame>& pair, StereoFrame x) noexcept
    {
#if defined(__SSE2__)
        return pair.process (StereoFrame::fromNative (_mm_movelh_ps (x.value, pair.y2.value)));
#else
        StereoFrame in = x;
        in.set (2, pair.y2.get (0));
        in.set (3, pair.y2.get (1));
        return pair.process (in);
#endif
    }

    // The second section's output, from lanes 2 and 3.
    template <int NumChannels>
    KESTRUNE_LOOP_INLINE static void storeOutput (StereoFrame y, float* left, float* right) noexcept
    {
#if defined(__SSE2__)
        storeFrame<NumChannels> (StereoFrame::fromNative (_mm_movehl_ps (y.value, y.value)), left, right);
#else
        *left = y.get (2);
        if constexpr (NumChannels == 2)
            *right = y.get (3);
#endif
    }

    // The memories of one section (the second's lanes when `second`) from
    // `from`, the other section's kept.
    KESTRUNE_LOOP_INLINE static void keepMemories (BasicBiquad<StereoFrame>& to, const BasicBiquad<StereoFrame>& from,
                                                   bool second) noexcept
    {
        const auto merge = [second] (StereoFrame current, StereoFrame kept)
        {
#if defined(__SSE2__)
            // Lanes 0 and 1 of the first operand, 2 and 3 of the second.
            return StereoFrame::fromNative (second
                                                ? _mm_shuffle_ps (current.value, kept.value, _MM_SHUFFLE (3, 2, 1, 0))
                                                : _mm_shuffle_ps (kept.value, current.value, _MM_SHUFFLE (3, 2, 1, 0)));
#else
            StereoFrame v = current;
            for (size_t lane = second ? 2 : 0; lane < (second ? 4u : 2u); ++lane)
                v.set (lane, kept.get (lane));
            return v;
#endif
        };
        to.x1 = merge (to.x1, from.x1);
        to.x2 = merge (to.x2, from.x2);
        to.y1 = merge (to.y1, from.y1);
        to.y2 = merge (to.y2, from.y2);
    }

    void storeSection (size_t lane, Biquad& b) const noexcept
    {
        b.x1 = pair.x1.get (lane);
        b.x2 = pair.x2.get (lane);
        b.y1 = pair.y1.get (lane);
        b.y2 = pair.y2.get (lane);
    }
};

} // namespace kestrune
