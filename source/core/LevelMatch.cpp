#include "core/LevelMatch.h"

#include "models/FilterDesign.h"
#include "models/TimeConstants.h"
#include "models/simd/InstructionSet.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace kestrune
{

namespace
{
// Eight float lanes: one AVX register in the AVX2 and AVX-512 builds, two
// SSE registers in the baseline build, from the same source.
using Lanes = float __attribute__ ((vector_size (32)));
constexpr int kLanes = 8;
constexpr int kSlots = LevelMatch::kSlots;
static_assert (kSlots < kLanes);

// The compensation's limits: it never attenuates and boosts by at most 1.6.
constexpr float kMaxBoost = 1.6f;

bool onCadence (int controlCounter, int i) noexcept
{
    return ((controlCounter + i) & (LevelMatch::kCadence - 1)) == 0;
}

// The boost that brings the weighted slots from the loudness they have
// together, sqrt(S), to the loudness A they would have if fully coherent.
// C is the full symmetric matrix; only its upper triangle is read, in the
// order of the stored triangle.
template <typename Matrix, typename Weight>
KESTRUNE_LOOP_INLINE void compensationTarget (const Matrix& C, Weight weight, float& target) noexcept
{
    float S = 0.0f, A = 0.0f;
    for (int j = 0; j < kSlots; ++j)
    {
        const float wj = weight (j);
        A += wj * std::sqrt (std::max (0.0f, C (j, j)));
        S += wj * wj * C (j, j);
        for (int k = j + 1; k < kSlots; ++k)
            S += 2.0f * wj * weight (k) * C (j, k);
    }

    if (S > 1e-12f)
    {
        const float r = A / std::sqrt (S);
        target = r < 1.0f ? 1.0f : std::min (r, kMaxBoost);
    }
}

// Both channels' sections of a stage side by side, left in lanes 0 to 7 and
// right in 8 to 15: one AVX-512 register, where the builds with narrower
// registers take two or four.
using Wide = float __attribute__ ((vector_size (64)));

// Lane i of a two-source shuffle of 8-lane vectors (a in 0 to 7, b in 8 to
// 15) as the lane of the low half of a two-source shuffle of Wide vectors.
constexpr int halfLane (int i)
{
    return i < 8 ? i : i + 8;
}

// A two-source shuffle of eight lanes with constant indices: on Lanes as it
// stands, on Wide the same shuffle in each half. The result goes through a
// reference, as lane vectors do everywhere here (by value they would take a
// different calling convention in the baseline and the AVX2 build).
struct EightLanes
{
    template <int... I>
    static KESTRUNE_LOOP_INLINE void shuffle (const Lanes& a, const Lanes& b, Lanes& out) noexcept
    {
        out = __builtin_shufflevector (a, b, I...);
    }
};

struct EightLanesPerHalf
{
    template <int... I>
    static KESTRUNE_LOOP_INLINE void shuffle (const Wide& a, const Wide& b, Wide& out) noexcept
    {
        out = __builtin_shufflevector (a, b, halfLane (I)..., (halfLane (I) + 8)...);
    }
};

// The 8×8 transpose of eight lane vectors in place: lane k of row j goes to
// lane j of row k (with EightLanesPerHalf, in each half of eight Wide
// vectors at once: the left rows in the low halves, the right in the high).
// In three rounds of two-source shuffles (the unpacks, the pair shuffles and
// the half swaps of an AVX transpose).
template <typename Eight, typename Vector>
KESTRUNE_LOOP_INLINE void transpose (std::array<Vector, kLanes>& r) noexcept
{
    // __builtin_shufflevector takes its lane indices as constants; GCC 12 and
    // clang both have it (GCC's __builtin_shuffle is not in clang).
    std::array<Vector, kLanes> t, u;
    for (size_t n = 0; n < 8; n += 2)
    {
        Eight::template shuffle<0, 8, 1, 9, 4, 12, 5, 13> (r[n], r[n + 1], t[n]);
        Eight::template shuffle<2, 10, 3, 11, 6, 14, 7, 15> (r[n], r[n + 1], t[n + 1]);
    }
    for (size_t n = 0; n < 8; n += 4)
    {
        Eight::template shuffle<0, 1, 8, 9, 4, 5, 12, 13> (t[n], t[n + 2], u[n]);
        Eight::template shuffle<2, 3, 10, 11, 6, 7, 14, 15> (t[n], t[n + 2], u[n + 1]);
        Eight::template shuffle<0, 1, 8, 9, 4, 5, 12, 13> (t[n + 1], t[n + 3], u[n + 2]);
        Eight::template shuffle<2, 3, 10, 11, 6, 7, 14, 15> (t[n + 1], t[n + 3], u[n + 3]);
    }
    for (size_t n = 0; n < 4; ++n)
    {
        Eight::template shuffle<0, 1, 2, 3, 8, 9, 10, 11> (u[n], u[n + 4], r[n]);
        Eight::template shuffle<4, 5, 6, 7, 12, 13, 14, 15> (u[n], u[n + 4], r[n + 4]);
    }
}

// Square roots lane by lane, correctly rounded as std::sqrt's: SSE's, two
// lanes of four where the processor has it.
KESTRUNE_LOOP_INLINE void sqrtLanes (const Lanes& v, Lanes& out) noexcept
{
#if defined(__SSE__)
    using Four = float __attribute__ ((vector_size (16)));
    const Four low = (Four)_mm_sqrt_ps ((__m128)__builtin_shufflevector (v, v, 0, 1, 2, 3));
    const Four high = (Four)_mm_sqrt_ps ((__m128)__builtin_shufflevector (v, v, 4, 5, 6, 7));
    out = __builtin_shufflevector (low, high, 0, 1, 2, 3, 4, 5, 6, 7);
#else
    for (int j = 0; j < kLanes; ++j)
        out[j] = std::sqrt (v[j]);
#endif
}

// sqrtLanes in one AVX register (vsqrtps rounds each lane as sqrtps does):
// for the AVX-512 build's joined pass only, which alone instantiates it.
KESTRUNE_LOOP_INLINE void sqrtEight (const Lanes& v, Lanes& out) noexcept
{
    // clang checks the operands' register class against the enclosing
    // function's own target, which has no AVX: it takes the portable form.
#if defined(__x86_64__) && !defined(__clang__)
    asm("vsqrtps %1, %0" : "=v"(out) : "v"(v));
#else
    sqrtLanes (v, out);
#endif
}

// Eight samples of each slot channel at offset into eight lane vectors, one
// per sample; lane 7 from last, or 0 where it is null.
KESTRUNE_LOOP_INLINE void gatherEight (const float* const* channels, int stride, const float* last, int offset,
                                       Lanes* out) noexcept
{
    std::array<Lanes, kLanes> rows{};
    for (int j = 0; j < kSlots; ++j)
        std::memcpy (&rows[(size_t)j], channels[j * stride] + offset, sizeof (Lanes));
    if (last != nullptr)
        std::memcpy (&rows[(size_t)kSlots], last + offset, sizeof (Lanes));
    transpose<EightLanes> (rows);
    for (size_t n = 0; n < 8; ++n)
        out[n] = rows[n];
}

// The lane sums of eight vectors in slot order, 0 + lane 0 + lane 1 + … + lane 6
// (with EightLanesPerHalf, of each half: both channels at once).
template <typename Eight, typename Vector>
KESTRUNE_LOOP_INLINE void sumEight (const Vector* in, Vector& sums) noexcept
{
    std::array<Vector, kLanes> rows;
    for (size_t n = 0; n < 8; ++n)
        rows[n] = in[n];
    transpose<Eight> (rows);
    sums = Vector{};
    for (size_t j = 0; j < (size_t)kSlots; ++j)
        sums = sums + rows[j];
}

// Lane vector v turned by d lanes: lane j holds lane (j + d) mod 8 of v.
template <int d>
KESTRUNE_LOOP_INLINE void rotate (const Lanes& v, Lanes& out) noexcept
{
    out = __builtin_shufflevector (v, v, d % 8, (1 + d) % 8, (2 + d) % 8, (3 + d) % 8, (4 + d) % 8, (5 + d) % 8,
                                   (6 + d) % 8, (7 + d) % 8);
}

// The cross-energy of slots j and j + d (lanes mod 8) lives in lane j of
// diagonal d. The matrix is symmetric, so diagonals 0 to 4 hold every pair:
// pair (j, k) with k > j is diagonal k − j in lane j, or diagonal
// 8 − (k − j) in lane k. Lane 7 carries the conditioned signal: its
// products land in lane 7 and in lane 7 − d of diagonal d, which no pair
// of slots reads (lane j of diagonal d is read for j + d <= 6, lane k of
// diagonals 2 and 3 for k >= 8 − d). A sample's update of
// all 28 energies is then five products of the sample's lanes with turns
// of themselves, in place of one broadcast product per slot; each energy
// gets the same products and sums as a row-by-row update (a product of two
// floats does not depend on their order).
constexpr int kDiagonals = 5;

// compensationTarget on the diagonals and the weights in lanes: its 28
// products and 7 roots as lane products, then its two sums in its own order,
// term by term. The products of each term are those of compensationTarget,
// in its order: w_j·w_j·C_jj, then 2·w_j·w_k·C_jk for k > j, whose pair is
// in lane j of diagonal k − j, or for k − j of 5 and 6 in lane k of
// diagonal 3 and 2, which pairs lane k with lane k + d − 8 = j. Only the
// sums' chain of additions is serial, in place of a product, a load and a
// branch per term.
KESTRUNE_LOOP_INLINE void compensationTargetInLanes (const Lanes& d0, const Lanes& d1, const Lanes& d2, const Lanes& d3,
                                                     const Lanes& d4, const Lanes& w, float& target) noexcept
{
    const Lanes twice = 2.0f * w;
    Lanes w1, w2, w3, w4, twice2, twice3, roots;
    rotate<1> (w, w1);
    rotate<2> (w, w2);
    rotate<3> (w, w3);
    rotate<4> (w, w4);
    rotate<2> (twice, twice2);
    rotate<3> (twice, twice3);
    // std::max (0.0f, C_jj) is C_jj where 0 < C_jj, else 0.
    sqrtLanes (0.0f < d0 ? d0 : Lanes{}, roots);
    enum Term : size_t
    {
        square,
        next1,
        next2,
        next3,
        next4,
        wrapped2,
        wrapped3,
        root
    };
    alignas (32) std::array<Lanes, 8> terms;
    terms[square] = w * w * d0;
    terms[next1] = twice * w1 * d1;
    terms[next2] = twice * w2 * d2;
    terms[next3] = twice * w3 * d3;
    terms[next4] = twice * w4 * d4;
    terms[wrapped2] = twice2 * w * d2;
    terms[wrapped3] = twice3 * w * d3;
    terms[root] = w * roots;
    const auto* term = reinterpret_cast<const float*> (terms.data());
    const auto at = [term] (Term kind, int lane) { return term[kind * kLanes + (size_t)lane]; };

    float S = 0.0f, A = 0.0f;
    for (int j = 0; j < kSlots; ++j)
    {
        A += at (root, j);
        S += at (square, j);
        // Pairs (j, j + 1) … (j, 6): diagonals 1 to 4 in lane j, then
        // (0, 5) and (1, 6) in diagonal 3, (0, 6) in diagonal 2.
        constexpr Term next[] = {next1, next2, next3, next4};
        for (int d = 1; d <= 4 && j + d < kSlots; ++d)
            S += at (next[d - 1], j);
        if (j + 5 < kSlots)
            S += at (wrapped3, j + 5);
        if (j + 6 < kSlots)
            S += at (wrapped2, j + 6);
    }

    if (S > 1e-12f)
    {
        const float r = A / std::sqrt (S);
        target = r < 1.0f ? 1.0f : std::min (r, kMaxBoost);
    }
}

KESTRUNE_LOOP_INLINE void join (const Lanes& low, const Lanes& high, Wide& out) noexcept
{
    out = __builtin_shufflevector (low, high, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
}

KESTRUNE_LOOP_INLINE void split (const Wide& v, Lanes& low, Lanes& high) noexcept
{
    low = __builtin_shufflevector (v, v, 0, 1, 2, 3, 4, 5, 6, 7);
    high = __builtin_shufflevector (v, v, 8, 9, 10, 11, 12, 13, 14, 15);
}

// Eight lanes at from twice over, in each half of a Wide vector: in the
// AVX-512 build (the only one that joins the channels) one broadcast load,
// which takes a load port only, where GCC makes a load and a shuffle of
// the same join.
KESTRUNE_LOOP_INLINE void twice (const float* from, Wide& out) noexcept
{
#if defined(__x86_64__) && !defined(__clang__) // as sqrtEight
    asm("vbroadcastf32x8 %1, %0" : "=v"(out) : "m"(*reinterpret_cast<const Lanes*> (from)));
#else
    Lanes v;
    std::memcpy (&v, from, sizeof v);
    join (v, v, out);
#endif
}

// gatherEight of both channels at once: per sample the left lanes in the low
// half and the right lanes in the high half.
KESTRUNE_LOOP_INLINE void gatherBoth (const float* const* channels, const float* lastL, const float* lastR, int offset,
                                      Wide* out) noexcept
{
    // Each row joined in registers from its two halves: written to memory
    // as two halves, a row would be read back by a load that no store
    // forwards to.
    std::array<Wide, kLanes> rows;
    const auto load = [offset] (const float* left, const float* right, Wide& row)
    {
        Lanes l, r;
        std::memcpy (&l, left + offset, sizeof l);
        std::memcpy (&r, right + offset, sizeof r);
        join (l, r, row);
    };
    for (int j = 0; j < kSlots; ++j)
        load (channels[2 * j], channels[2 * j + 1], rows[(size_t)j]);
    load (lastL, lastR, rows[(size_t)kSlots]);
    transpose<EightLanesPerHalf> (rows);
    for (size_t n = 0; n < 8; ++n)
        out[n] = rows[n];
}

struct WideSection
{
    Wide b0, b1, b2, a1, a2, x1, x2, y1, y2;

    KESTRUNE_LOOP_INLINE void process (const Wide& in, Wide& y) noexcept
    {
        y = b0 * in + b1 * x1 + b2 * x2 - a2 * y2 - a1 * y1;
        x2 = x1;
        x1 = in;
        y2 = y1;
        y1 = y;
    }
};

// The reference follower's state in scalar, stepped from lane 7's energy.
struct Follower
{
    using Four = float __attribute__ ((vector_size (16)));

    float loudness, speed;
    // The 0.7 s and the 3 s envelope in lanes 0 and 1 of one SSE register
    // (lanes 2 and 3 unread), stepped by one subtraction, one product and one
    // sum with their steps in the same lanes: each lane the same operations
    // as on its own, three instructions fewer a sample.
    Four envelopes;
    Four envelopeSteps;
    LevelMatch::ReferenceSteps steps;
    // Whether speed is a fixed point of its decay, and the step it gives: the
    // decay's step (1 − speed)·speedDecay falls below half a unit in the last
    // place of speed a little above 1, so after a burst speed settles there,
    // not at 1. Then, while no burst comes, speed and the step stay what they
    // are, and the step no longer waits for the quotient of the envelopes:
    // only the branch on it does, which the processor predicts.
    bool settled = false;
    float settledStep = 0.0f;

    // std::max (1e-20f, envSlow): envSlow where envSlow > 1e-20, else 1e-20
    // (also for a NaN), which is SSE's maxss of envSlow and 1e-20, one
    // instruction where GCC makes a compare and a blend of std::max.
    static KESTRUNE_LOOP_INLINE float floored (const Four& env) noexcept
    {
#if defined(__SSE__)
        const __m128 slow = _mm_shuffle_ps ((__m128)env, (__m128)env, _MM_SHUFFLE (1, 1, 1, 1));
        return _mm_cvtss_f32 (_mm_max_ss (slow, _mm_set_ss (1e-20f)));
#else
        return std::max (1e-20f, env[1]);
#endif
    }

    // One step on the conditioned signal's K-weighted energy e: the
    // reference follows with 3 s; when the 0.7 s envelope runs more than 1.5
    // times above the 3 s one, it speeds up by up to 40 times and decays
    // back with 0.3 s. Silence freezes it. Returns the step, 0 when frozen.
    KESTRUNE_LOOP_INLINE float follow (float e) noexcept
    {
        float z = 0.0f;
        if (__builtin_expect (e > 1e-9f, 1))
        {
            envelopes = envelopes + (e - envelopes) * envelopeSteps;
            // q = ratio − 1.5 is above 0 exactly when ratio is above 1.5: for
            // a float ratio above 1.5 the difference is at least 1.5's unit
            // in the last place, exact or rounded, never to 0. So the test
            // waits for the quotient only, and q is formed for a burst.
            const float ratio = envelopes[0] / floored (envelopes);
            if (ratio > 1.5f)
            {
                const float q = ratio - 1.5f;
                const float burst = std::min (20.0f * q + 1.0f, 40.0f);
                speed = std::max (speed + (1.0f - speed) * steps.speedDecay, burst);
                z = std::min (steps.slow * speed, 0.01f);
                settled = false;
            }
            else if (!settled)
            {
                // No burst: the same step with a burst of 1.
                const float next = std::max (speed + (1.0f - speed) * steps.speedDecay, 1.0f);
                settled = next == speed;
                speed = next;
                z = settledStep = std::min (steps.slow * speed, 0.01f);
            }
            else
                z = settledStep;
            loudness += (e - loudness) * z;
        }
        return z;
    }
};

// The lane state of one pass, loaded from the slots and stored back.
struct Pass
{
    // Coefficients and memory of the four sections (shelf left, high-pass
    // left, shelf right, high-pass right), then the trackers and the rows of
    // the cross-energy matrix.
    std::array<Lanes, 4> b0, b1, b2, a1, a2, x1, x2, y1, y2;
    Lanes energy, gainTarget, gain;
    std::array<Lanes, kDiagonals> diagonals;
    float current, target;
    Follower reference;

    // The stored lane of pair (j, k), k >= j, in diagonals laid out as floats.
    static KESTRUNE_LOOP_INLINE float& energyOf (float* lanes, int j, int k) noexcept
    {
        const int d = k - j;
        return d < kDiagonals ? lanes[d * kLanes + j] : lanes[(kLanes - d) * kLanes + k];
    }

    KESTRUNE_LOOP_INLINE float& energyOf (int j, int k) noexcept
    {
        // Through the lane array: clang binds no reference to a vector's
        // element, where GCC does.
        return energyOf (reinterpret_cast<float*> (diagonals.data()), j, k);
    }

    KESTRUNE_LOOP_INLINE float energyOf (int j, int k) const noexcept
    {
        return const_cast<Pass&> (*this).energyOf (j, k);
    }

    // Lane vectors pass by reference only: by value they would take a
    // different calling convention in the baseline and the AVX2 build.
    template <typename Field>
    static KESTRUNE_LOOP_INLINE void collect (Lanes& v, Field field) noexcept
    {
        for (int j = 0; j < kLanes; ++j)
            v[j] = field (j);
    }

    KESTRUNE_LOOP_INLINE void load (const LevelMatch& m) noexcept
    {
        // Lane 7 runs the reference's K-weighting.
        const auto sectionOf = [&] (int j, size_t s)
        { return j < kSlots ? m.slots[(size_t)j].filters[s] : m.reference.filters[s]; };
        for (size_t s = 0; s < 4; ++s)
        {
            collect (b0[s], [&] (int j) { return sectionOf (j, s).b0; });
            collect (b1[s], [&] (int j) { return sectionOf (j, s).b1; });
            collect (b2[s], [&] (int j) { return sectionOf (j, s).b2; });
            collect (a1[s], [&] (int j) { return sectionOf (j, s).a1; });
            collect (a2[s], [&] (int j) { return sectionOf (j, s).a2; });
            collect (x1[s], [&] (int j) { return sectionOf (j, s).x1; });
            collect (x2[s], [&] (int j) { return sectionOf (j, s).x2; });
            collect (y1[s], [&] (int j) { return sectionOf (j, s).y1; });
            collect (y2[s], [&] (int j) { return sectionOf (j, s).y2; });
        }
        collect (energy, [&] (int j) { return j < kSlots ? m.slots[(size_t)j].energy : 0.0f; });
        collect (gainTarget, [&] (int j) { return j < kSlots ? m.slots[(size_t)j].gainTarget : 1.0f; });
        collect (gain, [&] (int j) { return j < kSlots ? m.slots[(size_t)j].gain : 1.0f; });

        for (auto& diagonal : diagonals)
            diagonal = Lanes{};
        int index = 0;
        for (int j = 0; j < kSlots; ++j)
            for (int k = j; k < kSlots; ++k, ++index)
            {
                // Diagonal 4 holds each of its pairs twice, in lanes j and j + 4.
                energyOf (j, k) = m.covariance[(size_t)index];
                if (k - j == kLanes / 2)
                    diagonals[(size_t)(k - j)][k] = m.covariance[(size_t)index];
            }
        current = m.outputGain.now;
        target = m.outputGain.target;
        reference.settled = false;
        reference.settledStep = 0.0f;
        reference.loudness = m.reference.loudness;
        reference.speed = m.reference.speed;
        reference.envelopes = Follower::Four{m.reference.envFast, m.reference.envSlow, 0.0f, 0.0f};
        reference.envelopeSteps = Follower::Four{m.referenceSteps.fast, m.referenceSteps.slow, 0.0f, 0.0f};
        reference.steps = m.referenceSteps;
    }

    KESTRUNE_LOOP_INLINE void store (LevelMatch& m, bool stereo) const noexcept
    {
        for (size_t s = 0; s < (stereo ? 4u : 2u); ++s)
            for (int j = 0; j < kLanes; ++j)
            {
                auto& f = j < kSlots ? m.slots[(size_t)j].filters[s] : m.reference.filters[s];
                f.x1 = x1[s][j];
                f.x2 = x2[s][j];
                f.y1 = y1[s][j];
                f.y2 = y2[s][j];
            }
        for (int j = 0; j < kSlots; ++j)
        {
            auto& slot = m.slots[(size_t)j];
            slot.energy = energy[j];
            slot.gainTarget = gainTarget[j];
            slot.gain = gain[j];
        }
        int index = 0;
        for (int j = 0; j < kSlots; ++j)
            for (int k = j; k < kSlots; ++k, ++index)
                m.covariance[(size_t)index] = energyOf (j, k);
        m.outputGain = {current, target};
        m.reference.loudness = reference.loudness;
        m.reference.envFast = reference.envelopes[0];
        m.reference.envSlow = reference.envelopes[1];
        m.reference.speed = reference.speed;
    }

    KESTRUNE_LOOP_INLINE void section (size_t s, const Lanes& in, Lanes& y) noexcept
    {
        y = b0[s] * in + b1[s] * x1[s] + b2[s] * x2[s] - a2[s] * y2[s] - a1[s] * y1[s];
        x2[s] = x1[s];
        x1[s] = in;
        y2[s] = y1[s];
        y1[s] = y;
    }

    // Stage s of both channels (sections s and s + 2) as one wide section, and back.
    KESTRUNE_LOOP_INLINE void widen (size_t s, WideSection& w) const noexcept
    {
        join (b0[s], b0[s + 2], w.b0);
        join (b1[s], b1[s + 2], w.b1);
        join (b2[s], b2[s + 2], w.b2);
        join (a1[s], a1[s + 2], w.a1);
        join (a2[s], a2[s + 2], w.a2);
        join (x1[s], x1[s + 2], w.x1);
        join (x2[s], x2[s + 2], w.x2);
        join (y1[s], y1[s + 2], w.y1);
        join (y2[s], y2[s + 2], w.y2);
    }

    KESTRUNE_LOOP_INLINE void narrow (size_t s, const WideSection& w) noexcept
    {
        split (w.x1, x1[s], x1[s + 2]);
        split (w.x2, x2[s], x2[s + 2]);
        split (w.y1, y1[s], y1[s + 2]);
        split (w.y2, y2[s], y2[s + 2]);
    }

    template <int d>
    static KESTRUNE_LOOP_INLINE void updateDiagonal (Lanes& diagonal, const Lanes& kL, const Lanes& kR,
                                                     float z) noexcept
    {
        static_assert (d < kDiagonals);
        Lanes turnedL, turnedR;
        rotate<d> (kL, turnedL);
        rotate<d> (kR, turnedR);
        diagonal = diagonal + (kL * turnedL + kR * turnedR - diagonal) * z;
    }

    // Two diagonals d and e at once, d in lanes 0 to 7 and e in 8 to 15, from
    // both channels' lanes: left twice times left turned by d and by e, plus
    // the same of the right, x_j·x_(j+d) + y_j·y_(j+d) as above in each half.
    // Two diagonals take one product of each channel, where one at a time
    // takes one product and a half split for each.
    template <int d, int e>
    static KESTRUNE_LOOP_INLINE void updateDiagonals (Wide& pair, const Wide& leftTwice, const Wide& rightTwice,
                                                      const Wide& k, float z) noexcept
    {
        static_assert (d < kDiagonals && e < kDiagonals);
        const Wide turnedL = __builtin_shufflevector (
            k, k, d % 8, (1 + d) % 8, (2 + d) % 8, (3 + d) % 8, (4 + d) % 8, (5 + d) % 8, (6 + d) % 8, (7 + d) % 8,
            e % 8, (1 + e) % 8, (2 + e) % 8, (3 + e) % 8, (4 + e) % 8, (5 + e) % 8, (6 + e) % 8, (7 + e) % 8);
        const Wide turnedR = __builtin_shufflevector (
            k, k, 8 + d % 8, 8 + (1 + d) % 8, 8 + (2 + d) % 8, 8 + (3 + d) % 8, 8 + (4 + d) % 8, 8 + (5 + d) % 8,
            8 + (6 + d) % 8, 8 + (7 + d) % 8, 8 + e % 8, 8 + (1 + e) % 8, 8 + (2 + e) % 8, 8 + (3 + e) % 8,
            8 + (4 + e) % 8, 8 + (5 + e) % 8, 8 + (6 + e) % 8, 8 + (7 + e) % 8);
        pair = pair + (leftTwice * turnedL + rightTwice * turnedR - pair) * z;
    }

    // The slots' samples are moved into lanes a chunk at a time, in sample
    // order, so that no lane vector loads from scalar stores still in flight.
    static constexpr int kChunk = 32;

    // joined (stereo only) keeps both channels' lanes side by side from the
    // gather to the sum, one Wide vector per sample: one AVX-512 register,
    // where the narrower builds would take two or four and their cross-half
    // shuffles, so they run the channels apart.
    template <bool stereo, bool joined, bool lagged>
    KESTRUNE_LOOP_INLINE void run (const LevelMatch::Block& b, float gainStep) noexcept
    {
        static_assert (stereo || !joined);
        alignas (32) std::array<Lanes, kChunk> inL, inR, blend{};
        // Apart, the K-weighted samples of each channel.
        alignas (32) std::array<Lanes, kChunk> weightedL, weightedR;
        // Joined, the slots' samples of both channels side by side.
        alignas (64) std::array<Wide, kChunk> inBoth, weightedBoth;
        // The weighted samples of this chunk and of the one before, which
        // is summed after this one's trackers have run (see below).
        alignas (32) std::array<std::array<Lanes, kChunk>, 2> productsL, productsR;
        alignas (64) std::array<std::array<Wide, kChunk>, 2> productsBoth;
        // The diagonals and the weights at each cadence sample, for the
        // compensation's target, of this chunk and of the one before.
        static_assert (kChunk % LevelMatch::kCadence == 0);
        using Snapshot = std::array<Lanes, kDiagonals + 1>;
        alignas (32) std::array<std::array<Snapshot, kChunk / LevelMatch::kCadence>, 2> snapshots;
        alignas (32) std::array<float, kChunk> gains;
        // Joined, the K-weighted samples (weightedBoth) and kL·kL + kR·kR per sample.
        alignas (32) std::array<Lanes, kChunk> squaresChunk;
        Lanes steady{};
        if (b.steadyBlends != nullptr)
            for (int j = 0; j < kSlots; ++j)
                steady[j] = b.steadyBlends[j];

        // Local copies of the channel pointers, which the sample stores cannot alias.
        std::array<const float*, 2 * kSlots> slot;
        std::array<const float*, kSlots> blends{};
        std::copy (b.slots, b.slots + 2 * kSlots, slot.begin());
        if (b.blends != nullptr)
            std::copy (b.blends, b.blends + kSlots, blends.begin());
        float* const outL = b.out[0];
        float* const outR = stereo ? b.out[1] : nullptr;
        const float* const conditionedL = b.conditioned[0];
        const float* const conditionedR = stereo ? b.conditioned[1] : nullptr;

        // The cross-energies in locals, whose address the pass never takes,
        // so that they stay in registers: the stored lanes are read as floats.
        Lanes d0 = diagonals[0], d1 = diagonals[1], d2 = diagonals[2], d3 = diagonals[3], d4 = diagonals[4];
        // Joined, diagonals 1 and 2, and 3 and 4, side by side.
        Wide d12{}, d34{};
        // Joined, the slot energies and diagonal 0 side by side.
        Wide energyAndSquares{};
        if constexpr (joined)
        {
            join (d1, d2, d12);
            join (d3, d4, d34);
            join (energy, d0, energyAndSquares);
        }
        Follower follower = reference;
        // The trackers and the compensation in locals as well: the output
        // stores could alias the lane state's floats.
        Lanes slotEnergy = energy, slotTarget = gainTarget, slotGain = gain;
        float boostNow = current, boostTarget = target;
        WideSection shelf, highPass;
        // Joined, the gains, their targets and the steady blends twice
        // over, so that one product weights both channels' lanes.
        Wide gainBoth{}, gainTargetBoth{}, steadyBoth{};
        if constexpr (joined)
        {
            join (slotGain, slotGain, gainBoth);
            join (slotTarget, slotTarget, gainTargetBoth);
            join (steady, steady, steadyBoth);
        }
        if constexpr (joined)
        {
            widen (0, shelf);
            widen (1, highPass);
        }

        // Lagged (the AVX2 and AVX-512 builds), the compensation runs a chunk
        // behind the trackers: its target's sums are a chain of 28
        // additions, which would hold up every later instruction of the
        // chunk's loop until they are done; a chunk later its inputs are long
        // known, and the chain runs beside the loop. It still steps sample by
        // sample in sample order, each target from the energies and weights
        // of its own sample. In the baseline build, whose SSE registers the
        // second chunk's state would crowd (measured slower), it steps with
        // the trackers, and "pending" is the chunk itself.
        //
        // Lagged, the pending chunk's targets are also worked out before the
        // next chunk's gather and K-weighting, in place of at its cadence
        // samples inside the trackers' loop: the chains of additions then
        // overlap each other and those loops, where inside the trackers'
        // loop each held a share of the processor's scheduler until done;
        // the steps take the targets in order, each the value it had.
        int pendingStart = 0, pendingLen = 0, pendingTaken = 0, pendingCount = 0;
        alignas (16) std::array<float, kChunk / LevelMatch::kCadence> pendingTargets;
        const auto targetsAhead = [&](size_t half) __attribute__ ((always_inline))
        {
            float ahead = boostTarget;
            for (int n = 0; n < pendingCount; ++n)
            {
                const auto& at = snapshots[half][(size_t)n];
                compensationTargetInLanes (at[0], at[1], at[2], at[3], at[4], at[5], ahead);
                pendingTargets[(size_t)n] = ahead;
            }
        };
        const auto boostStep = [&](int t, size_t half) __attribute__ ((always_inline))
        {
            if (onCadence (b.controlCounter, pendingStart + t))
            {
                if constexpr (lagged)
                    boostTarget = pendingTargets[(size_t)pendingTaken++];
                else
                {
                    const auto& at = snapshots[half][(size_t)pendingTaken++];
                    compensationTargetInLanes (at[0], at[1], at[2], at[3], at[4], at[5], boostTarget);
                }
            }
            boostNow += (boostTarget - boostNow) * gainStep;
            gains[(size_t)t] = boostNow;
        };
        const auto sumChunk = [&](size_t half) __attribute__ ((always_inline))
        {
            const int start = pendingStart, len = pendingLen, whole = len & ~7;
            const auto& productBoth = productsBoth[half];
            const auto& productL = productsL[half];
            const auto& productR = productsR[half];
            // The weighted sum adds the slots in slot order, then takes the boost.
            for (int t = 0; t < whole; t += 8)
            {
                Lanes boost;
                std::memcpy (&boost, &gains[(size_t)t], sizeof boost);
                if constexpr (joined)
                {
                    Wide sums, boostBoth;
                    sumEight<EightLanesPerHalf> (&productBoth[(size_t)t], sums);
                    join (boost, boost, boostBoth);
                    sums = sums * boostBoth;
                    const auto* both = reinterpret_cast<const float*> (&sums);
                    std::memcpy (outL + start + t, both, sizeof (Lanes));
                    std::memcpy (outR + start + t, both + kLanes, sizeof (Lanes));
                }
                else
                {
                    Lanes sums;
                    sumEight<EightLanes> (&productL[(size_t)t], sums);
                    sums = sums * boost;
                    std::memcpy (outL + start + t, &sums, sizeof sums);
                    if (stereo)
                    {
                        sumEight<EightLanes> (&productR[(size_t)t], sums);
                        sums = sums * boost;
                        std::memcpy (outR + start + t, &sums, sizeof sums);
                    }
                }
            }
            for (int t = whole; t < len; ++t)
            {
                const auto& p = productBoth[(size_t)t];
                float sumL = 0.0f;
                for (int j = 0; j < kSlots; ++j)
                    sumL += joined ? p[j] : productL[(size_t)t][j];
                outL[start + t] = sumL * gains[(size_t)t];
                if (stereo)
                {
                    float sumR = 0.0f;
                    for (int j = 0; j < kSlots; ++j)
                        sumR += joined ? p[kLanes + j] : productR[(size_t)t][j];
                    outR[start + t] = sumR * gains[(size_t)t];
                }
            }
        };

        for (int start = 0; start < b.numSamples; start += kChunk)
        {
            const int len = std::min (kChunk, b.numSamples - start);
            const int whole = len & ~7;
            const size_t half = (size_t)(start / kChunk) & 1;
            auto& productBoth = productsBoth[half];
            auto& productL = productsL[half];
            auto& productR = productsR[half];
            int taken = 0;
            if constexpr (lagged)
                if (pendingLen > 0)
                    targetsAhead (half ^ 1);
            if constexpr (!lagged)
            {
                pendingStart = start;
                pendingLen = len;
                pendingTaken = 0;
            }
            for (int t = 0; t < whole; t += 8)
            {
                if constexpr (joined)
                    gatherBoth (slot.data(), conditionedL, conditionedR, start + t, &inBoth[(size_t)t]);
                else
                {
                    gatherEight (slot.data(), 2, conditionedL, start + t, &inL[(size_t)t]);
                    if (stereo)
                        gatherEight (slot.data() + 1, 2, conditionedR, start + t, &inR[(size_t)t]);
                }
                if (b.steadyBlends == nullptr)
                    gatherEight (blends.data(), 1, nullptr, start + t, &blend[(size_t)t]);
            }
            for (int t = whole; t < len; ++t)
            {
                for (int j = 0; j < kSlots; ++j)
                {
                    if (joined)
                    {
                        inBoth[(size_t)t][j] = slot[(size_t)(2 * j)][start + t];
                        inBoth[(size_t)t][kLanes + j] = slot[(size_t)(2 * j + 1)][start + t];
                    }
                    else
                    {
                        inL[(size_t)t][j] = slot[(size_t)(2 * j)][start + t];
                        if (stereo)
                            inR[(size_t)t][j] = slot[(size_t)(2 * j + 1)][start + t];
                    }
                    if (b.steadyBlends == nullptr)
                        blend[(size_t)t][j] = blends[(size_t)j][start + t];
                }
                if (joined)
                {
                    inBoth[(size_t)t][kSlots] = conditionedL[start + t];
                    inBoth[(size_t)t][kLanes + kSlots] = conditionedR[start + t];
                }
                else
                {
                    inL[(size_t)t][kSlots] = conditionedL[start + t];
                    if (stereo)
                        inR[(size_t)t][kSlots] = conditionedR[start + t];
                }
            }

            // The chunk's K-weighting (joined, with its squares) first, in a
            // loop of its own: the filters' coefficients and memories then hold
            // registers only there, and the trackers' loop below keeps its
            // state in registers in place of spilling it every sample. The
            // K-weighting has no input from the trackers, so each value gets
            // the same operations as in one loop. Lagged, the chunk before
            // steps its boost here (its targets are known), a scalar chain
            // beside the filters' chains, in place of in the trackers' loop.
            if constexpr (joined)
                for (int t = 0; t < len; ++t)
                {
                    Wide shelvedBoth;
                    shelf.process (inBoth[(size_t)t], shelvedBoth);
                    highPass.process (shelvedBoth, weightedBoth[(size_t)t]);
                    Lanes squaresL, squaresR;
                    split (weightedBoth[(size_t)t] * weightedBoth[(size_t)t], squaresL, squaresR);
                    squaresChunk[(size_t)t] = squaresL + squaresR;
                    if (lagged && t < pendingLen)
                        boostStep (t, half ^ 1);
                }
            else
                for (int t = 0; t < len; ++t)
                {
                    // Apart, each channel's sections in eight lanes: the
                    // narrower builds hold a Wide vector in two or four
                    // registers and move it through memory.
                    Lanes shelved;
                    section (0, inL[(size_t)t], shelved);
                    section (1, shelved, weightedL[(size_t)t]);
                    if constexpr (stereo)
                    {
                        section (2, inR[(size_t)t], shelved);
                        section (3, shelved, weightedR[(size_t)t]);
                    }
                    if (lagged && t < pendingLen)
                        boostStep (t, half ^ 1);
                }

            if constexpr (lagged)
            {
                // The chunk before: its steps past this chunk's end, then its sums.
                if (pendingLen > 0)
                {
                    for (int t = len; t < pendingLen; ++t)
                        boostStep (t, half ^ 1);
                    sumChunk (half ^ 1);
                }
            }

            for (int t = 0; t < len; ++t)
            {
                const int i = start + t;
                Lanes kL{}, kR{};
                Wide kBoth{};
                if constexpr (joined)
                    kBoth = weightedBoth[(size_t)t];
                else
                {
                    kL = weightedL[(size_t)t];
                    if constexpr (stereo)
                        kR = weightedR[(size_t)t];
                }

                // The reference steps on lane 7's energy, kL·kL + kR·kR (kL·kL
                // in mono); each slot's energy moves at exactly its speed and
                // freezes with it.
                Lanes squares;
                float z;
                if constexpr (joined)
                {
                    squares = squaresChunk[(size_t)t];
                    z = follower.follow (squaresChunk[(size_t)t][kSlots]);
                }
                else
                {
                    squares = kL * kL + kR * kR;
                    z = follower.follow (stereo ? squares[kSlots] : kL[kSlots] * kL[kSlots]);
                }
                if constexpr (joined)
                {
                    // The slot energies and diagonal 0 (the squares' sum as
                    // well) in the halves of one register: one step of both
                    // where z > 0; the energies alone otherwise, as below.
                    if (__builtin_expect (z > 0.0f, 1))
                    {
                        Wide squaresTwice;
                        twice (reinterpret_cast<const float*> (&squaresChunk[(size_t)t]), squaresTwice);
                        energyAndSquares = energyAndSquares + (squaresTwice - energyAndSquares) * z;
                        // Cross-energies, as below: lane j of diagonal d gains
                        // x_j·x_(j+d) + y_j·y_(j+d); each channel's half twice
                        // over, as broadcast loads of the stored half.
                        Wide leftTwice, rightTwice;
                        const auto* k = reinterpret_cast<const float*> (&weightedBoth[(size_t)t]);
                        twice (k, leftTwice);
                        twice (k + kLanes, rightTwice);
                        updateDiagonals<1, 2> (d12, leftTwice, rightTwice, kBoth, z);
                        updateDiagonals<3, 4> (d34, leftTwice, rightTwice, kBoth, z);
                    }
                    else
                    {
                        split (energyAndSquares, slotEnergy, d0);
                        slotEnergy = slotEnergy + (squares - slotEnergy) * z;
                        join (slotEnergy, d0, energyAndSquares);
                    }
                }
                else
                    slotEnergy = slotEnergy + (squares - slotEnergy) * z;

                const float ref = follower.loudness;
                const bool cadence = onCadence (b.controlCounter, i);
                if (cadence && ref > 1e-7f)
                {
                    // juce::jlimit (0.25f, 15.85f, std::sqrt (ref / std::max (1e-20f, energy)))
                    // in lanes, each select in the order of those functions.
                    if constexpr (joined)
                        split (energyAndSquares, slotEnergy, d0);
                    const Lanes floored = slotEnergy > 1e-20f ? slotEnergy : Lanes{} + 1e-20f;
                    Lanes root;
                    if constexpr (joined)
                        sqrtEight (ref / floored, root);
                    else
                        sqrtLanes (ref / floored, root);
                    slotTarget = root < 0.25f ? Lanes{} + 0.25f : (15.85f < root ? Lanes{} + 15.85f : root);
                    if constexpr (joined)
                        join (slotTarget, slotTarget, gainTargetBoth);
                }

                Lanes w;
                if constexpr (joined)
                {
                    gainBoth = gainBoth + (gainTargetBoth - gainBoth) * gainStep;
                    Wide wBoth;
                    if (b.steadyBlends != nullptr)
                        wBoth = gainBoth * steadyBoth;
                    else
                    {
                        Wide blendBoth;
                        join (blend[(size_t)t], blend[(size_t)t], blendBoth);
                        wBoth = gainBoth * blendBoth;
                    }
                    productBoth[(size_t)t] = wBoth * inBoth[(size_t)t];
                    w = __builtin_shufflevector (wBoth, wBoth, 0, 1, 2, 3, 4, 5, 6, 7);
                }
                else
                {
                    slotGain = slotGain + (slotTarget - slotGain) * gainStep;
                    w = slotGain * (b.steadyBlends != nullptr ? steady : blend[(size_t)t]);
                    productL[(size_t)t] = w * inL[(size_t)t];
                    if (stereo)
                        productR[(size_t)t] = w * inR[(size_t)t];
                }

                // Cross-energies: lane j of diagonal d gains x_j·x_(j+d) + y_j·y_(j+d)
                // (joined, above).
                if (!joined && z > 0.0f)
                {
                    updateDiagonal<0> (d0, kL, kR, z);
                    updateDiagonal<1> (d1, kL, kR, z);
                    updateDiagonal<2> (d2, kL, kR, z);
                    updateDiagonal<3> (d3, kL, kR, z);
                    updateDiagonal<4> (d4, kL, kR, z);
                }

                if (cadence)
                {
                    // The energies and weights for the compensation's target a
                    // chunk later, as copies: the lane state's address never
                    // leaves the pass.
                    if constexpr (joined)
                    {
                        split (energyAndSquares, slotEnergy, d0);
                        split (d12, d1, d2);
                        split (d34, d3, d4);
                    }
                    snapshots[half][(size_t)taken++] = {d0, d1, d2, d3, d4, w};
                }
                if constexpr (!lagged)
                    boostStep (t, half);
            }

            if constexpr (lagged)
            {
                pendingStart = start;
                pendingLen = len;
                pendingTaken = 0;
                pendingCount = taken;
            }
            else
            {
                sumChunk (half);
                pendingLen = 0;
            }
        }
        if (pendingLen > 0)
        {
            const size_t half = (size_t)(pendingStart / kChunk) & 1;
            if constexpr (lagged)
                targetsAhead (half);
            for (int t = 0; t < pendingLen; ++t)
                boostStep (t, half);
            sumChunk (half);
        }

        if constexpr (joined)
        {
            split (energyAndSquares, slotEnergy, d0);
            split (d12, d1, d2);
            split (d34, d3, d4);
        }
        diagonals = {d0, d1, d2, d3, d4};
        reference = follower;
        current = boostNow;
        target = boostTarget;
        if constexpr (joined)
            slotGain = __builtin_shufflevector (gainBoth, gainBoth, 0, 1, 2, 3, 4, 5, 6, 7);
        energy = slotEnergy;
        gainTarget = slotTarget;
        gain = slotGain;
        if constexpr (joined)
        {
            narrow (0, shelf);
            narrow (1, highPass);
        }
    }
};

template <bool stereo, bool joined, bool lagged>
KESTRUNE_LOOP_INLINE void runPass (LevelMatch& m, const LevelMatch::Block& b) noexcept
{
    Pass pass;
    pass.load (m);
    pass.run<stereo, joined, lagged> (b, m.gainStep);
    pass.store (m, stereo);
}

template <bool stereo>
void runBaseline (LevelMatch& m, const LevelMatch::Block& b) noexcept
{
    runPass<stereo, false, false> (m, b);
}

template <bool stereo>
KESTRUNE_AVX2_TARGET void runAvx2 (LevelMatch& m, const LevelMatch::Block& b) noexcept
{
    runPass<stereo, false, true> (m, b);
}

// The same eight lanes with AVX-512's 32 vector registers, which hold the
// pass's state where AVX2's 16 spill it.
template <bool stereo>
KESTRUNE_AVX512_TARGET void runAvx512 (LevelMatch& m, const LevelMatch::Block& b) noexcept
{
    runPass<stereo, stereo, true> (m, b);
}
} // namespace

void LevelMatch::prepare (double rate)
{
    // The K-weighting of loudness measurement: a +4 dB shelf above 1.7 kHz and a 38 Hz high-pass.
    const auto shelf = designHighShelf (rate, 1682.0, 4.0, 0.7071);
    const auto highPass = designHighPass (rate, 38.1, 0.5);
    const auto design = [&] (std::array<Biquad, 4>& filters)
    {
        filters[SlotMatch::shelfLeft] = filters[SlotMatch::shelfRight] = shelf;
        filters[SlotMatch::highPassLeft] = filters[SlotMatch::highPassRight] = highPass;
    };
    design (reference.filters);
    for (auto& slot : slots)
        design (slot.filters);
    referenceSteps = {followerStep (3.0, rate), followerStep (0.7, rate), followerStep (0.3, rate)};
    gainStep = followerStep (0.03, rate);
}

void LevelMatch::process (const Block& b) noexcept
{
    const bool stereo = b.out[1] != nullptr;
#if KESTRUNE_WIDE_LOOPS
    switch (InstructionSet::chosen())
    {
    case InstructionSet::Loops::avx512:
        stereo ? runAvx512<true> (*this, b) : runAvx512<false> (*this, b);
        return;
    case InstructionSet::Loops::avx2:
        stereo ? runAvx2<true> (*this, b) : runAvx2<false> (*this, b);
        return;
    case InstructionSet::Loops::baseline:
        break;
    }
#endif
    stereo ? runBaseline<true> (*this, b) : runBaseline<false> (*this, b);
}

void LevelMatch::reset() noexcept
{
    for (auto& section : reference.filters)
        section.clear();
    for (auto& slot : slots)
        for (auto& section : slot.filters)
            section.clear();
}

void LevelMatch::seed (float refEnergy, const std::array<float, kSlots>& makeupGains) noexcept
{
    reference.loudness = reference.envFast = reference.envSlow = refEnergy;
    reference.speed = 1.0f;
    covariance.fill (0.0f);
    outputGain = {};
    for (size_t k = 0; k < (size_t)kSlots; ++k)
    {
        const float g = makeupGains[k];
        auto& slot = slots[k];
        slot.gainTarget = slot.gain = g;
        slot.energy = g > 0.0f ? refEnergy / (g * g) : refEnergy;
    }
}

void LevelMatch::compensate (const float* const* kWeighted, const float* const* weights, const float* refCoeff,
                             float* const* channels, int numChannels, int controlCounter, int numSamples) noexcept
{
    // The smoothed cross-energies as a full matrix; only the upper triangle
    // (k >= j) is read back, row by row as it is stored.
    float full[kSlots][kSlots] = {};
    int index = 0;
    for (int j = 0; j < kSlots; ++j)
        for (int k = j; k < kSlots; ++k, ++index)
            full[j][k] = full[k][j] = covariance[(size_t)index];
    float current = outputGain.now, target = outputGain.target;

    for (int i = 0; i < numSamples; ++i)
    {
        const float z = refCoeff[i];
        if (z > 0.0f)
            for (int j = 0; j < kSlots; ++j)
            {
                const float xj = kWeighted[2 * j][i], yj = kWeighted[2 * j + 1][i];
                for (int k = 0; k < kSlots; ++k)
                {
                    float& c = full[j][k];
                    c = c + (xj * kWeighted[2 * k][i] + yj * kWeighted[2 * k + 1][i] - c) * z;
                }
            }

        if (onCadence (controlCounter, i))
            compensationTarget ([&] (int j, int k) { return full[j][k]; }, [&] (int j) { return weights[j][i]; },
                                target);

        current += (target - current) * gainStep;
        for (int ch = 0; ch < numChannels; ++ch)
            channels[ch][i] *= current;
    }

    index = 0;
    for (int j = 0; j < kSlots; ++j)
        for (int k = j; k < kSlots; ++k, ++index)
            covariance[(size_t)index] = full[j][k];
    outputGain = {current, target};
}

} // namespace kestrune
