#pragma once

#include "models/Biquad.h"
#include "models/DcBlocker.h"
#include "models/simd/InstructionSet.h"
#include "models/simd/SectionLanes.h"

#include <algorithm>
#include <cstdint>

namespace kestrune
{

// A chain of two to four filter sections for a left/right pair in one
// eight-lane register (one AVX register; two SSE registers where there is no
// AVX): lanes 2k and 2k + 1 hold section k's left and right. Each section
// works two samples behind the one before it and takes its input from the
// register's own y2, the output of that section two steps back, so that one
// sweep of five multiplies and four adds steps every section and the
// register's recursion stays one multiply and one subtraction long. Where
// BiquadCascade needs two registers of nine vectors for four sections, this
// needs one, so a loop that holds it leaves twice the registers to other
// chains. Each lane runs the operations of Biquad::process (a DC blocker as
// the section 1, -1, 0 / -r, 0, whose terms are those of
// DcBlocker::process), so the samples are those of the sections run one
// after the other. At either end of a run, where some sections have no
// sample yet or any more, those keep their memories.
template <int K>
class PackedBiquadCascade
{
    static_assert (K >= 2 && K <= 4);

    using Lanes = float __attribute__ ((vector_size (32)));
    using Bits = std::int32_t __attribute__ ((vector_size (32)));
    using Four = float __attribute__ ((vector_size (16)));

    // How many samples the last section lags behind the first.
    static constexpr int kSkew = 2 * (K - 1);
    // The steps from the run's start up to the last section's first sample,
    // where some section gets its memories back.
    static constexpr int kStartSteps = kSkew + 1;
    static constexpr Bits sectionOfLane = {0, 0, 1, 1, 2, 2, 3, 3};

    struct Sections
    {
        Lanes b0, b1, b2, a1, a2, x1, x2, y1, y2;
    };

public:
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
        // On a copy in local variables, which the compiler keeps in
        // registers.
        Sections r = sections;
        for (; step < to && step < kStartSteps; ++step)
            edgeStep<NumChannels> (r, left, right, n, step);
        for (const int end = std::min (to, n); step < end; ++step)
        {
            Lanes y;
            sweep (r, left + step, right + step, y);
            storeOutput<NumChannels> (y, left + step - kSkew, right + step - kSkew);
        }
        for (; step < to; ++step)
            edgeStep<NumChannels> (r, left, right, n, step);
        next = step;
        if (step == n + kSkew)
        {
            const Bits earlier = sectionOfLane < K - 1;
            merge (r, finished, earlier);
        }
        sections = r;
    }

    // The chain's steps one by one inside another loop, on a copy in local
    // variables (which the compiler keeps in registers). due() takes the
    // steps at the run's start where some sections have no sample yet, and
    // hands out the next steps before `available` where every section has
    // one: it returns their count, and step (i) of dueSteps() takes the i-th
    // of them, each exactly once, before the next due() or advance(); took()
    // puts the chain back after any of them. advance() takes the rest.
    template <int NumChannels>
    KESTRUNE_LOOP_INLINE int due (float* left, float* right, int n, int available) noexcept
    {
        const int end = std::min (available, n);
        if (next < kStartSteps)
        {
            Sections r = sections;
            for (; next < kStartSteps && next < end; ++next)
                edgeStep<NumChannels> (r, left, right, n, next);
            sections = r;
        }
        dueFrom = next;
        next = std::max (next, end);
        return next - dueFrom;
    }

    class Steps
    {
    public:
        template <int NumChannels>
        KESTRUNE_LOOP_INLINE void step (int i) noexcept
        {
            Lanes y;
            sweep (q, left + i, right + i, y);
            storeOutput<NumChannels> (y, left + i - kSkew, right + i - kSkew);
        }

    private:
        friend class PackedBiquadCascade;
        Sections q;
        float* left;
        float* right;
    };

    KESTRUNE_LOOP_INLINE Steps dueSteps (float* left, float* right) const noexcept
    {
        Steps s;
        s.q = sections;
        s.left = left + dueFrom;
        s.right = right + dueFrom;
        return s;
    }

    KESTRUNE_LOOP_INLINE void took (const Steps& s) noexcept { sections = s.q; }

private:
    // Unused lanes have zero coefficients and carry zeros.
    Sections sections{};
    // The memories at the run's start and after each section's last sample.
    Sections started{}, finished{};
    int next = 0, dueFrom = 0;

    static void setLanes (Lanes& v, int k, float l, float r) noexcept
    {
        v[2 * k] = l;
        v[2 * k + 1] = r;
    }

    template <typename Section>
    void loadSection (int k, const Section& l, const Section& r) noexcept
    {
        SectionLanes::load (sections, l, r, [k] (Lanes& v, float left, float right) { setLanes (v, k, left, right); });
    }

    template <int NumChannels, typename Section>
    void storeSection (int k, Section& l, Section& r) const noexcept
    {
        SectionLanes::store<NumChannels> (sections, l, r,
                                          [lane = 2 * k] (const Lanes& v, int channel) { return v[lane + channel]; });
    }

    // One step of every section: section 0 on the sample (left, right), each
    // other on the output of the section before it two steps back. The
    // vectors go by reference: by value they would take a different calling
    // convention in the baseline and the wider builds.
    KESTRUNE_LOOP_INLINE static void sweep (Sections& q, const float* left, const float* right, Lanes& y) noexcept
    {
        // The sample goes into the lanes of the shifted y2, two inserts
        // into its low half, rather than through a frame of its own.
        Lanes in = __builtin_shufflevector (q.y2, q.y2, 6, 7, 0, 1, 2, 3, 4, 5);
        in[0] = *left;
        in[1] = *right;
        y = q.b0 * in + q.b1 * q.x1 + q.b2 * q.x2 - q.a2 * q.y2 - q.a1 * q.y1;
        q.x2 = q.x1;
        q.x1 = in;
        q.y2 = q.y1;
        q.y1 = y;
    }

    // The last section's output.
    template <int NumChannels>
    KESTRUNE_LOOP_INLINE static void storeOutput (const Lanes& y, float* left, float* right) noexcept
    {
        // From the half that holds the lanes: reading a lane of the whole
        // register would go through memory or take two shuffles.
        constexpr int lane = 2 * (K - 1);
        const Four half =
            lane < 4 ? __builtin_shufflevector (y, y, 0, 1, 2, 3) : __builtin_shufflevector (y, y, 4, 5, 6, 7);
        *left = half[lane % 4];
        if constexpr (NumChannels == 2)
            *right = half[lane % 4 + 1];
    }

    // The memories of the lanes set in `which` from `from`, the others kept.
    KESTRUNE_LOOP_INLINE static void merge (Sections& to, const Sections& from, const Bits& which) noexcept
    {
        const auto pick = [&which] (Lanes& v, const Lanes& w) { v = (Lanes)(((Bits)w & which) | ((Bits)v & ~which)); };
        pick (to.x1, from.x1);
        pick (to.x2, from.x2);
        pick (to.y1, from.y1);
        pick (to.y2, from.y2);
    }

    // A step near either end, on r. A section whose first sample is still
    // to come runs on whatever reaches it, which reaches no section that
    // already works, and gets its memories as they were at the run's start
    // back on the step of its first sample. One that is past its last
    // sample runs on, since its outputs from then on reach no section that
    // still works, and its memories as they were after its last sample are
    // put back at the end.
    template <int NumChannels>
    KESTRUNE_LOOP_INLINE void edgeStep (Sections& r, float* left, float* right, int n, int step) noexcept
    {
        if (step == 0)
            started = r;
        const Bits lag = 2 * sectionOfLane;
        const Bits starting = lag == step;
        merge (r, started, starting);
        const Bits ending = lag + n == step;
        merge (finished, r, ending);
        const float zero = 0.0f;
        Lanes y;
        if (step < n)
            sweep (r, left + step, right + step, y);
        else
            sweep (r, &zero, &zero, y);
        if (step >= kSkew)
            storeOutput<NumChannels> (y, left + step - kSkew, right + step - kSkew);
    }
};

} // namespace kestrune
