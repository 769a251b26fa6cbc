#pragma once

#include "models/Biquad.h"
#include "models/DcBlocker.h"
#include "models/simd/InstructionSet.h"
#include "models/simd/SectionLanes.h"
#include "models/simd/StereoFrame.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kestrune
{

// A chain of two to four filter sections for a left/right pair, two sections
// to a register: lanes 0 and 1 of the first register hold section 0, lanes 2
// and 3 section 1, and the second register sections 2 and 3; one sweep of
// multiplies and adds steps two sections. Each section works on an earlier
// sample than the one before it: section 1 takes its input from section 0's
// output two steps back, so that the register's own recursion spans two
// steps, section 2 from section 1's output one step back, and section 3 from
// section 2's two steps back. Each lane runs the operations of
// Biquad::process (a DC blocker as the section 1, -1, 0 / -r, 0, whose terms
// are those of DcBlocker::process), so the samples are those of the sections
// run one after the other. At either end of a run, where some sections have
// no sample yet or any more, those keep their memories.
template <int K>
class BiquadCascade
{
public:
    static_assert (K >= 2 && K <= 4);

    // Section k of the left and the right chain; a mono chain leaves the
    // right sections as they were.
    void load (int k, const Biquad& l, const Biquad& r) noexcept { loadSection (k, l, r); }
    void load (int k, const DcBlocker& l, const DcBlocker& r) noexcept { loadSection (k, l, r); }

    template <int NumChannels>
    void store (int k, Biquad& l, Biquad& r) const noexcept
    {
        storeSection<NumChannels> (k, l, r);
    }

    template <int NumChannels>
    void store (int k, DcBlocker& l, DcBlocker& r) const noexcept
    {
        storeSection<NumChannels> (k, l, r);
    }

    // Steps the chain over a run of n samples of (left, right) in place, as
    // far as the first `available` samples allow: the samples come in chunk
    // by chunk, and the outputs follow kSkew samples behind. The call that
    // makes all n available also finishes the run. A mono chain passes its
    // channel as both and writes only the first.
    template <int NumChannels>
    KESTRUNE_LOOP_INLINE void advance (float* left, float* right, int n, int available) noexcept
    {
        const int to = available >= n ? n + kSkew : available;
        int step = next;
        // The ends, where some sections must stand still, and between them
        // the steps where all sections have a sample.
        for (; step < to && step < kSkew; ++step)
            maskedStep<NumChannels> (left, right, n, step);
        if (const int end = std::min (to, n); step < end)
        {
            sweepAll<NumChannels> (first, second, left, right, step, end);
            step = end;
        }
        for (; step < to; ++step)
            maskedStep<NumChannels> (left, right, n, step);
        next = step;
        if (step == n + kSkew)
            for (int k = 0; k < K - 1; ++k)
                copyMemories (k, finished[k / 2], pairOf (k));
    }

private:
    // How many samples section k lags behind section 0.
    static constexpr int lag (int k) noexcept { return k == 0 ? 0 : lag (k - 1) + (k % 2 == 1 ? 2 : 1); }
    static constexpr int kSkew = lag (K - 1);

    // Sections 0 and 1, and 2 and 3; unused lanes have zero coefficients.
    BasicBiquad<StereoFrame> first = zeroPair(), second = zeroPair();
    BasicBiquad<StereoFrame> finished[2] = {zeroPair(), zeroPair()};
    int next = 0;

    static BasicBiquad<StereoFrame> zeroPair() noexcept
    {
        BasicBiquad<StereoFrame> g;
        g.b0 = g.b1 = g.b2 = g.a1 = g.a2 = g.x1 = g.x2 = g.y1 = g.y2 = StereoFrame::expand (0.0f);
        return g;
    }

    BasicBiquad<StereoFrame>& pairOf (int k) noexcept { return k < 2 ? first : second; }
    const BasicBiquad<StereoFrame>& pairOf (int k) const noexcept { return k < 2 ? first : second; }
    static size_t laneOf (int k) noexcept { return (size_t)(2 * (k % 2)); }

    static void setLanes (StereoFrame& v, size_t lane, float l, float r) noexcept
    {
        v.set (lane, l);
        v.set (lane + 1, r);
    }

    template <typename Section>
    void loadSection (int k, const Section& l, const Section& r) noexcept
    {
        const size_t lane = laneOf (k);
        SectionLanes::load (pairOf (k), l, r,
                            [lane] (StereoFrame& v, float left, float right) { setLanes (v, lane, left, right); });
    }

    template <int NumChannels, typename Section>
    void storeSection (int k, Section& l, Section& r) const noexcept
    {
        const size_t lane = laneOf (k);
        SectionLanes::store<NumChannels> (
            pairOf (k), l, r, [lane] (const StereoFrame& v, size_t channel) { return v.get (lane + channel); });
    }

    // One step of every section on the previous step's outputs, with x the
    // next input of section 0. Returns the last register's new outputs.
    static StereoFrame sweep (BasicBiquad<StereoFrame>& p, BasicBiquad<StereoFrame>& q, StereoFrame x) noexcept
    {
#if defined(__SSE2__)
        const StereoFrame inP = StereoFrame::fromNative (_mm_movelh_ps (x.value, p.y2.value));
        const StereoFrame inQ =
            StereoFrame::fromNative (_mm_shuffle_ps (p.y1.value, q.y2.value, _MM_SHUFFLE (1, 0, 3, 2)));
#else
        StereoFrame inP, inQ;
        for (size_t lane = 0; lane < 4; ++lane)
        {
            inP.set (lane, lane < 2 ? x.get (lane) : p.y2.get (lane - 2));
            inQ.set (lane, lane < 2 ? p.y1.get (lane + 2) : q.y2.get (lane - 2));
        }
#endif
        const StereoFrame yP = p.process (inP);
        if constexpr (K <= 2)
            return yP;
        else
            return q.process (inQ);
    }

    // The steps from `from` to n, where every section has a sample, on
    // copies in local variables, which the compiler keeps in registers.
    template <int NumChannels>
    KESTRUNE_LOOP_INLINE static void sweepAll (BasicBiquad<StereoFrame>& pairP, BasicBiquad<StereoFrame>& pairQ,
                                               float* left, float* right, int from, int n) noexcept
    {
        BasicBiquad<StereoFrame> p = pairP, q = pairQ;
        for (int step = from; step < n; ++step)
            storeOutput<NumChannels> (sweep (p, q, loadFrame (left + step, right + step)), left + step - kSkew,
                                      right + step - kSkew);
        pairP = p;
        pairQ = q;
    }

    // The output of the last section, in the lanes it occupies.
    template <int NumChannels>
    static void storeOutput (StereoFrame y, float* left, float* right) noexcept
    {
        constexpr int lane = 2 * ((K - 1) % 2);
#if defined(__SSE2__)
        // Through the lanes of the register: reading a lane by its address
        // would keep the chain's memories in memory.
        if constexpr (lane == 0)
            storeFrame<NumChannels> (y, left, right);
        else
            storeFrame<NumChannels> (StereoFrame::fromNative (_mm_movehl_ps (y.value, y.value)), left, right);
#else
        *left = y.get ((size_t)lane);
        if constexpr (NumChannels == 2)
            *right = y.get ((size_t)lane + 1);
#endif
    }

    // A step near either end. A section whose first sample is still to come
    // keeps its memories. One that is past its last sample runs on, since
    // its outputs from then on reach no section that still works, and its
    // memories as they were after its last sample are put back at the end.
    template <int NumChannels>
    void maskedStep (float* left, float* right, int n, int step) noexcept
    {
        for (int k = 0; k < K - 1; ++k)
            if (step == lag (k) + n)
                copyMemories (k, pairOf (k), finished[k / 2]);
        const BasicBiquad<StereoFrame> before[2] = {first, second};
        const StereoFrame x = step < n ? loadFrame (left + step, right + step) : StereoFrame::expand (0.0f);
        const StereoFrame y = sweep (first, second, x);
        for (int k = 0; k < K; ++k)
            if (step < lag (k))
                copyMemories (k, before[k / 2], pairOf (k));
        if (step >= kSkew)
            storeOutput<NumChannels> (y, left + step - kSkew, right + step - kSkew);
    }

    // Copies section k's memories: its two lanes of each register from
    // `from`, the other two kept.
    static void copyMemories (int k, const BasicBiquad<StereoFrame>& from, BasicBiquad<StereoFrame>& to) noexcept
    {
#if defined(__SSE2__)
        // Lanes 0 and 1 of the first operand, 2 and 3 of the second.
        const auto merge = [k] (StereoFrame sectionLanes, StereoFrame otherLanes)
        {
            return StereoFrame::fromNative (
                laneOf (k) == 0 ? _mm_shuffle_ps (sectionLanes.value, otherLanes.value, _MM_SHUFFLE (3, 2, 1, 0))
                                : _mm_shuffle_ps (otherLanes.value, sectionLanes.value, _MM_SHUFFLE (3, 2, 1, 0)));
        };
        to.x1 = merge (from.x1, to.x1);
        to.x2 = merge (from.x2, to.x2);
        to.y1 = merge (from.y1, to.y1);
        to.y2 = merge (from.y2, to.y2);
#else
        for (size_t lane = laneOf (k); lane < laneOf (k) + 2; ++lane)
        {
            to.x1.set (lane, from.x1.get (lane));
            to.x2.set (lane, from.x2.get (lane));
            to.y1.set (lane, from.y1.get (lane));
            to.y2.set (lane, from.y2.get (lane));
        }
#endif
    }
};

} // namespace kestrune
