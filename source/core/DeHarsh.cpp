#include "core/DeHarsh.h"

#include "models/FilterDesign.h"
#include "models/MathPolicy.h"
#include "models/TimeConstants.h"
#include "models/simd/InstructionSet.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace kestrune
{

namespace
{
// c·e + (1 − c)·x with the attack constant while the input is above the state.
KESTRUNE_LOOP_INLINE float follow (float state, float input, float attack, float release) noexcept
{
    const float c = input > state ? attack : release;
    return c * state + (1.0f - c) * input;
}
} // namespace

DeHarsh::DeHarsh()
{
    const auto shape = [] (Band& band, float thrMin, float thrMax, float ratioMin, float ratioMax, float rangeMin,
                           float rangeMax, float kneeDb)
    {
        band.thrMin = thrMin;
        band.thrMax = thrMax;
        band.ratioMin = ratioMin;
        band.ratioMax = ratioMax;
        band.rangeMin = rangeMin;
        band.rangeMax = rangeMax;
        band.kneeDb = kneeDb;
    };
    shape (bands[0], -3.0f, -9.0f, 1.5f, 3.0f, 2.0f, 6.0f, 6.0f);
    shape (bands[1], -2.0f, -8.0f, 2.0f, 8.0f, 3.0f, 12.0f, 4.0f);
}

void DeHarsh::Band::setShape (float amountNow) noexcept
{
    shapedAmount = amountNow;
    active = amountNow > 0.0f;
    thr = thrMin + (thrMax - thrMin) * amountNow;
    range = rangeMin + (rangeMax - rangeMin) * amountNow;
    const float ratio = ratioMin + (ratioMax - ratioMin) * amountNow;
    slope = 1.0f - 1.0f / ratio;
}

void DeHarsh::Band::detect (float xL, float xR, bool stereo, float ref, float amountNow, float& outL,
                            float& outR) noexcept
{
    outL = bp1L.process (xL);
    outR = stereo ? bp1R.process (xR) : 0.0f;
    const float sL = bp2L.process (outL);
    const float sR = stereo ? bp2R.process (outR) : 0.0f;
    follow<ExactMath> (std::max (sL * sL, sR * sR), ref, amountNow);
}

template <typename Math>
KESTRUNE_LOOP_INLINE void DeHarsh::Band::follow (float k, float ref, float amountNow) noexcept
{
    followEnvelopes (k, ref, amountNow);
    // 10·log10(e) is half of the level in dB of e.
    followCut (0.5f * Math::levelDb (envBand + 1e-20f), 0.5f * Math::levelDb (envRef + 1e-20f));
}

KESTRUNE_LOOP_INLINE void DeHarsh::Band::followEnvelopes (float k, float ref, float amountNow) noexcept
{
    if (amountNow != shapedAmount)
        setShape (amountNow);

    envBand = kestrune::follow (envBand, k, envAttack, envRelease);
    envRef = kestrune::follow (envRef, ref, envAttack, envRelease);
}

KESTRUNE_LOOP_INLINE void DeHarsh::Band::followCut (float bandLevel, float refLevel) noexcept
{
    float target = 0.0f;

    if (active)
    {
        // How far the band stands above the body, beyond the threshold.
        const float y = bandLevel - refLevel - thr;

        if (2.0f * y >= kneeDb)
            target = slope * y;
        else if (2.0f * y > -kneeDb)
            target = slope * (y + kneeDb * 0.5f) * (y + kneeDb * 0.5f) / (2.0f * kneeDb);

        target = std::min (range, target);
    }

    grDb = kestrune::follow (grDb, target, grAttack, grRelease);

    if (grDb < 1e-4f)
        grDb = 0.0f;
}

void DeHarsh::Band::clear() noexcept
{
    bp1L.clear();
    bp1R.clear();
    bp2L.clear();
    bp2R.clear();
    envBand = envRef = grDb = 0.0f;
}

void DeHarsh::prepare (double sampleRate)
{
    struct Design
    {
        double centreHz, q, envAttackMs, envReleaseMs, grAttackMs, grReleaseMs;
    };
    static constexpr Design designs[2] = {{3000.0, 1.2, 5.0, 80.0, 3.0, 120.0}, {7000.0, 1.4, 0.5, 8.0, 0.5, 40.0}};

    for (size_t b = 0; b < bands.size(); ++b)
    {
        auto& band = bands[b];
        const auto& d = designs[b];
        // Below a 14 kHz host rate the 7 kHz centre lies above Nyquist; the
        // design keeps such a corner inside the band.
        band.bp1L = band.bp1R = band.bp2L = band.bp2R = designBandPass (sampleRate, d.centreHz, d.q);
        band.envAttack = timeCoeff (sampleRate, d.envAttackMs);
        band.envRelease = timeCoeff (sampleRate, d.envReleaseMs);
        band.grAttack = timeCoeff (sampleRate, d.grAttackMs);
        band.grRelease = timeCoeff (sampleRate, d.grReleaseMs);
    }

    refHpf[0] = refHpf[1] = designHighPass (sampleRate, 200.0, 0.7071);
    refLpf[0] = refLpf[1] = designLowPass (sampleRate, 1800.0, 0.7071);
    reset();
}

void DeHarsh::reset() noexcept
{
    for (auto& band : bands)
        band.clear();

    for (auto* section : {&refHpf[0], &refHpf[1], &refLpf[0], &refLpf[1]})
        section->clear();
}

namespace
{
// Eight float lanes: one AVX register where the processor has AVX2 (or
// AVX-512), two SSE registers otherwise. The lanes of a sample are the first band-pass stage
// of band 0 (left, right), of band 1 (left, right) and the body high-pass
// (left, right); then the second stages and the body low-pass in the same
// places, each fed by the lane before it. Two lanes idle.
using Lanes = float __attribute__ ((vector_size (32)));

struct SectionLanes
{
    Lanes b0, b1, b2, a1, a2, x1, x2, y1, y2;

    // Passed by reference only: by value a lane vector would take a
    // different calling convention in the baseline and the AVX2 build.
    template <typename Sections>
    KESTRUNE_LOOP_INLINE void load (const Sections& s) noexcept
    {
        for (int j = 0; j < 8; ++j)
        {
            const Biquad& q = j < 6 ? *s[(size_t)j] : Biquad{};
            b0[j] = q.b0;
            b1[j] = q.b1;
            b2[j] = q.b2;
            a1[j] = q.a1;
            a2[j] = q.a2;
            x1[j] = q.x1;
            x2[j] = q.x2;
            y1[j] = q.y1;
            y2[j] = q.y2;
        }
    }

    // Mono leaves the right lanes' sections as they were.
    template <typename Sections>
    KESTRUNE_LOOP_INLINE void store (const Sections& s, bool stereo) const noexcept
    {
        for (int j = 0; j < 6; ++j)
            if (stereo || (j & 1) == 0)
            {
                Biquad& q = *s[(size_t)j];
                q.x1 = x1[j];
                q.x2 = x2[j];
                q.y1 = y1[j];
                q.y2 = y2[j];
            }
    }

    // process for the second stage of a pair, whose last two inputs are the
    // first stage's last two outputs (in1, in2): the first stage filters
    // nothing else and both are cleared together, so its records serve as
    // this stage's input memory (written back as such after the loop).
    KESTRUNE_LOOP_INLINE void processAfter (const Lanes& in, const Lanes& in1, const Lanes& in2, Lanes& y) noexcept
    {
        y = b0 * in + b1 * in1 + b2 * in2 - a2 * y2 - a1 * y1;
        y2 = y1;
        y1 = y;
    }

    KESTRUNE_LOOP_INLINE void process (const Lanes& in, Lanes& y) noexcept
    {
        y = b0 * in + b1 * x1 + b2 * x2 - a2 * y2 - a1 * y1;
        x2 = x1;
        x1 = in;
        y2 = y1;
        y1 = y;
    }
};

// The cut gain minus 1, exactly 0 without a cut: the power is only taken while cutting.
template <typename Math>
KESTRUNE_LOOP_INLINE float cutGain (float grDb) noexcept
{
    return grDb == 0.0f ? 0.0f : Math::dbToGain (-grDb) - 1.0f;
}

// fast::log2 and fast::exp2 on lanes, lane for lane the same operations (see
// models/FastMath.h): a level or cut gain costs an eighth of one evaluation.
using Four = float __attribute__ ((vector_size (16)));
using TwoDoubles = double __attribute__ ((vector_size (16)));
using FourDoubles = double __attribute__ ((vector_size (32)));
using FourInts = std::int32_t __attribute__ ((vector_size (16)));
using LaneBits = std::uint32_t __attribute__ ((vector_size (32)));

// The pair (xL, xR) in every pair of lanes, in one broadcast (as one double).
KESTRUNE_LOOP_INLINE void broadcastPair (float xL, float xR, Lanes& x) noexcept
{
    const Four pairs = {xL, xR};
    double pair;
    std::memcpy (&pair, &pairs, sizeof pair);
    x = (Lanes)(FourDoubles{pair, pair, pair, pair});
}

// The AVX-512 build's twelve sections in one sixteen-lane register: lanes
// 0-7 the first stages in SectionLanes' places, lanes 8-15 the second
// stages, two samples behind, each fed from the register's own y2 (the
// first stage's output two steps back), as PackedBiquadCascade's sections
// are. One sweep of five multiplies and four adds steps all twelve, and the
// register's recursion through that feed spans two steps. Each lane runs
// the operations of Biquad::process, so the samples are those of the two
// SectionLanes one after the other.
using Sixteen = float __attribute__ ((vector_size (64)));

struct PackedSections
{
    Sixteen b0, b1, b2, a1, a2, x1, x2, y1, y2;

    static constexpr int kSkew = 2;

    KESTRUNE_LOOP_INLINE static void join (const Lanes& low, const Lanes& high, Sixteen& v) noexcept
    {
        v = __builtin_shufflevector (low, high, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    }

    KESTRUNE_LOOP_INLINE static void lowHalf (const Sixteen& v, Lanes& low) noexcept
    {
        low = __builtin_shufflevector (v, v, 0, 1, 2, 3, 4, 5, 6, 7);
    }

    KESTRUNE_LOOP_INLINE static void highHalf (const Sixteen& v, Lanes& high) noexcept
    {
        high = __builtin_shufflevector (v, v, 8, 9, 10, 11, 12, 13, 14, 15);
    }

    KESTRUNE_LOOP_INLINE void load (const SectionLanes& first, const SectionLanes& second) noexcept
    {
        join (first.b0, second.b0, b0);
        join (first.b1, second.b1, b1);
        join (first.b2, second.b2, b2);
        join (first.a1, second.a1, a1);
        join (first.a2, second.a2, a2);
        join (first.x1, second.x1, x1);
        join (first.x2, second.x2, x2);
        join (first.y1, second.y1, y1);
        join (first.y2, second.y2, y2);
    }

    // The memories back into the stages' own lanes.
    KESTRUNE_LOOP_INLINE void split (SectionLanes& first, SectionLanes& second) const noexcept
    {
        lowHalf (x1, first.x1);
        lowHalf (x2, first.x2);
        lowHalf (y1, first.y1);
        lowHalf (y2, first.y2);
        highHalf (x1, second.x1);
        highHalf (x2, second.x2);
        highHalf (y1, second.y1);
        highHalf (y2, second.y2);
    }

    // The first stages' lanes from `from`, the second stages' kept.
    KESTRUNE_LOOP_INLINE void keepFirst (const PackedSections& from) noexcept
    {
        const auto pick = [] (Sixteen& v, const Sixteen& w)
        { v = __builtin_shufflevector (w, v, 0, 1, 2, 3, 4, 5, 6, 7, 24, 25, 26, 27, 28, 29, 30, 31); };
        pick (x1, from.x1);
        pick (x2, from.x2);
        pick (y1, from.y1);
        pick (y2, from.y2);
    }

    // One step: the first stages on (xL, xR), the second on p, the first
    // stages' output two samples back, which comes out (its band-pass lanes)
    // with the register's output y, whose upper half is the second stages'.
    KESTRUNE_LOOP_INLINE void step (float xL, float xR, Four& p, Sixteen& y) noexcept
    {
        // The pair to every lane in one broadcast (as one double), the
        // upper half then replaced by the first stages' y2.
        using EightDoubles = double __attribute__ ((vector_size (64)));
        const Four pairs = {xL, xR};
        double pair;
        std::memcpy (&pair, &pairs, sizeof pair);
        const Sixteen x = (Sixteen)(EightDoubles{pair, pair, pair, pair, pair, pair, pair, pair});
        const Sixteen in = __builtin_shufflevector (x, y2, 0, 1, 2, 3, 4, 5, 6, 7, 16, 17, 18, 19, 20, 21, 22, 23);
        p = __builtin_shufflevector (y2, y2, 0, 1, 2, 3);
        y = b0 * in + b1 * x1 + b2 * x2 - a2 * y2 - a1 * y1;
        x2 = x1;
        x1 = in;
        y2 = y1;
        y1 = y;
    }
};

// Lane vectors of N floats for the steps over a chunk: eight in the
// baseline and AVX2 builds, sixteen (one register) in the AVX-512 build.
template <int N>
struct Wide
{
    typedef float Floats __attribute__ ((vector_size (4 * N)));
    typedef std::uint32_t Bits __attribute__ ((vector_size (4 * N)));
    typedef std::int32_t Ints __attribute__ ((vector_size (4 * N)));
};

template <int N>
KESTRUNE_LOOP_INLINE void log2Lanes (const typename Wide<N>::Floats& x, typename Wide<N>::Floats& out) noexcept
{
    using F = typename Wide<N>::Floats;
    using B = typename Wide<N>::Bits;
    using I = typename Wide<N>::Ints;
    const B shifted = (B)x - 0x3f3504f3u;
    const F exponent = __builtin_convertvector((I)shifted >> 23, F);
    const F m = (F)((shifted & 0x007fffffu) + 0x3f3504f3u);
    const F s = (m - 1.0f) / (m + 1.0f);
    const F s2 = s * s;
    out = exponent + s * (2.8853904239485613f + s2 * (0.9615884043031842f + s2 * 0.5957780604148112f));
}

template <int N>
KESTRUNE_LOOP_INLINE void exp2Lanes (const typename Wide<N>::Floats& in, typename Wide<N>::Floats& out) noexcept
{
    using F = typename Wide<N>::Floats;
    using B = typename Wide<N>::Bits;
    using I = typename Wide<N>::Ints;
    // fast::exp2's clamp, in its order: a NaN becomes -126.
    const F low = in > -126.0f ? in : F{} - 126.0f;
    const F x = low < 126.0f ? low : F{} + 126.0f;
    constexpr float kRound = 12582912.0f;
    const F shifted = x + kRound;
    const F f = x - (shifted - kRound);
    const I n = (I)((B)shifted - 0x4b400000u);
    const F f2 = f * f;
    const F p = (1.0f + 0.6931472067106206f * f) + f2 * ((0.2402210735583077f + 0.055503272142083324f * f) +
                                                         f2 * (0.009676037097849602f + 0.001340043216542881f * f));
    out = p * (F)((B)(n + 127) << 23);
}

template <typename V>
KESTRUNE_LOOP_INLINE void loadLanes (const void* from, V& v) noexcept
{
    std::memcpy (&v, from, sizeof v);
}

template <typename V>
KESTRUNE_LOOP_INLINE void storeLanes (void* to, const V& v) noexcept
{
    std::memcpy (to, &v, sizeof v);
}
} // namespace

struct DeHarsh::Loop
{
    // N is the width of the steps over a chunk (see Wide).
    template <typename Math, bool stereo, int N = 8, bool Broadcast = false>
    static KESTRUNE_LOOP_INLINE void run (DeHarsh& d, float amount, float* left, float* right, int numSamples) noexcept
    {
        if constexpr (std::is_same_v<Math, FastMath>)
        {
            runLanes<stereo, N, Broadcast> (d, amount, left, right, numSamples);
            return;
        }

        auto& b0 = d.bands[0];
        auto& b1 = d.bands[1];
        const std::array<Biquad*, 6> first = {&b0.bp1L, &b0.bp1R, &b1.bp1L, &b1.bp1R, &d.refHpf[0], &d.refHpf[1]};
        const std::array<Biquad*, 6> second = {&b0.bp2L, &b0.bp2R, &b1.bp2L, &b1.bp2R, &d.refLpf[0], &d.refLpf[1]};
        SectionLanes stage1, stage2;
        stage1.load (first);
        stage2.load (second);
        float peak0 = d.blockPeak[0], peak1 = d.blockPeak[1];

        for (int i = 0; i < numSamples; ++i)
        {
            const float xL = left[i];
            const float xR = stereo ? right[i] : 0.0f;
            const Lanes x = {xL, xR, xL, xR, xL, xR, 0.0f, 0.0f};
            Lanes p, q;
            stage1.process (x, p);
            stage2.process (p, q);

            // Mono: the right lanes ran on silence and are read as 0.
            const float bR = stereo ? q[5] : 0.0f;
            const float ref = std::max (q[4] * q[4], bR * bR);
            const float s0R = stereo ? q[1] : 0.0f, s1R = stereo ? q[3] : 0.0f;
            b0.template follow<Math> (std::max (q[0] * q[0], s0R * s0R), ref, amount);
            b1.template follow<Math> (std::max (q[2] * q[2], s1R * s1R), ref, amount);
            const float g0 = cutGain<Math> (b0.grDb);
            const float g1 = cutGain<Math> (b1.grDb);

            peak0 = std::max (peak0, b0.grDb);
            peak1 = std::max (peak1, b1.grDb);

            // The first band-pass stage has 0 dB at its centre, so adding (g − 1)
            // times it is a peaking cut of grDb there.
            left[i] = xL + g0 * p[0] + g1 * p[2];
            if (stereo)
                right[i] = xR + g0 * p[1] + g1 * p[3];
        }

        stage1.store (first, stereo);
        stage2.store (second, stereo);
        d.blockPeak = {peak0, peak1};
    }

    // The fast path's recurrences: the twelve sections and both bands'
    // envelopes (lanes: band 0, body 0, band 1, body 1) ...
    struct Front
    {
        SectionLanes stage1, stage2;
        Four envAttack, envRelease, envAttackRest, envReleaseRest, env;

        // With Broadcast the pair goes to every lane in one broadcast (as one
        // double); the idle lanes' sections pass it through (Biquad's
        // defaults) and are never read. Only the AVX-512 build takes it: the
        // AVX2 build measured 1.005x slower with it. With Shared the second
        // stage reads its input memory from the first stage's outputs
        // (SectionLanes::processAfter): AVX-512 0.985-0.995, AVX2 0.991,
        // baseline 1.015 of its own copies' time.
        template <bool stereo, bool Broadcast, bool Shared>
        KESTRUNE_LOOP_INLINE void step (float xL, float xR, Four& bandPass, Four& envelope) noexcept
        {
            Lanes x;
            if constexpr (Broadcast)
                broadcastPair (xL, xR, x);
            else
                x = Lanes{xL, xR, xL, xR, xL, xR, 0.0f, 0.0f};
            Lanes p, q;
            if constexpr (Shared)
            {
                const Lanes p1 = stage1.y1, p2 = stage1.y2;
                stage1.process (x, p);
                stage2.processAfter (p, p1, p2, q);
            }
            else
            {
                stage1.process (x, p);
                stage2.process (p, q);
            }
            bandPass = __builtin_shufflevector (p, p, 0, 1, 2, 3);

            // Each energy is the larger channel's square, std::max (left², right²)
            // as a select; mono reads the right lanes, which ran on silence, as 0.
            Lanes squares = q * q;
            if (!stereo)
            {
                const LaneBits leftOnly = {~0u, 0u, ~0u, 0u, ~0u, 0u, ~0u, 0u};
                squares = (Lanes)((LaneBits)squares & leftOnly);
            }
            const Lanes swapped = __builtin_shufflevector (squares, squares, 1, 0, 3, 2, 5, 4, 7, 6);
            const Lanes larger = squares < swapped ? swapped : squares;
            const Four in = __builtin_shufflevector (larger, larger, 0, 4, 2, 4);

            // Band::followEnvelopes with both candidates formed, then one
            // chosen: the same values, the choice off the recurrence's path.
            const Four attacked = envAttack * env + envAttackRest * in;
            const Four released = envRelease * env + envReleaseRest * in;
            env = in > env ? attacked : released;
            envelope = env;
        }

        // The step on the packed sections: the first stages on the sample
        // (xL, xR) two ahead, the second stages and the envelopes on the
        // sample whose first-stage output p comes out of the register.
        template <bool stereo>
        KESTRUNE_LOOP_INLINE void packedStep (PackedSections& packed, float xL, float xR, Four& bandPass,
                                              Four& envelope) noexcept
        {
            Sixteen y;
            packed.step (xL, xR, bandPass, y);

            // As in step, on the whole register (which saves taking
            // its upper half out), only the second stages' lanes read.
            Sixteen squares = y * y;
            if (!stereo)
            {
                using SixteenBits = std::uint32_t __attribute__ ((vector_size (64)));
                const SixteenBits leftOnly = {~0u, 0u, ~0u, 0u, ~0u, 0u, ~0u, 0u, ~0u, 0u, ~0u, 0u, ~0u, 0u, ~0u, 0u};
                squares = (Sixteen)((SixteenBits)squares & leftOnly);
            }
            const Sixteen swapped =
                __builtin_shufflevector (squares, squares, 1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
            const Sixteen larger = squares < swapped ? swapped : squares;
            followEnvelopes (__builtin_shufflevector (larger, larger, 8, 12, 10, 12), envelope);
        }

        // The envelopes on the energies `in` (band 0, body, band 1, body).
        KESTRUNE_LOOP_INLINE void followEnvelopes (const Four& in, Four& envelope) noexcept
        {
            // Band::followEnvelopes with both candidates formed, then one
            // chosen: the same values, the choice off the recurrence's path.
            const Four attacked = envAttack * env + envAttackRest * in;
            const Four released = envRelease * env + envReleaseRest * in;
            env = in > env ? attacked : released;
            envelope = env;
        }
    };

    // ... and both bands' cuts following their targets (lanes: band 0, band 1, twice).
    struct CutFollower
    {
        Four attack, release, attackRest, releaseRest, gr, peak;

        // Broadcast is the build's: with AVX both targets come in one load
        // that repeats them (the pair as one double); the baseline build
        // keeps two loads and a shuffle, which measure faster there than
        // its load and unpack of a double.
        template <bool Broadcast>
        KESTRUNE_LOOP_INLINE void step (const float* targets, float* cuts, int t) noexcept
        {
            Four target;
            if constexpr (Broadcast)
            {
                double pair;
                std::memcpy (&pair, targets + 2 * t, sizeof pair);
                target = (Four)(TwoDoubles{pair, pair});
            }
            else
            {
                const float t0 = targets[2 * t], t1 = targets[2 * t + 1];
                target = Four{t0, t1, t0, t1};
            }
            const Four attacked = attack * gr + attackRest * target;
            const Four released = release * gr + releaseRest * target;
            gr = target > gr ? attacked : released;
            gr = gr < 1e-4f ? Four{} : gr;
            peak = peak < gr ? gr : peak;
            cuts[2 * t] = gr[0];
            cuts[2 * t + 1] = gr[1];
        }
    };

    // The cut gains of a chunk's cuts (in place) and its output; the
    // gains run N to a vector, cuts of N / 2 samples.
    template <bool stereo, int N>
    static KESTRUNE_LOOP_INLINE void finishChunk (float* cuts, const Four* bandPass, float* l, float* r,
                                                  int len) noexcept
    {
        using Floats = typename Wide<N>::Floats;
        // The last vector's lanes past the chunk are read, never used.
        for (int u = 2 * len; u % N != 0; ++u)
            cuts[u] = 0.0f;

        const Floats zero{};
        for (int t = 0; t < len; t += N / 2)
        {
            // fast::dbToGain (−grDb) − 1, exactly 0 without a cut.
            Floats cut, g;
            loadLanes (cuts + 2 * t, cut);
            exp2Lanes<N> (-cut * 0.16609640474436812f, g);
            storeLanes (cuts + 2 * t, cut == 0.0f ? zero : g - 1.0f);
        }

        // The first band-pass stage has 0 dB at its centre, so adding
        // (g − 1) times it is a peaking cut of grDb there: x + (g0 − 1)·p0
        // + (g1 − 1)·p1, four samples at a time.
        int t = 0;
        if constexpr (N == 16)
            for (; t + 8 <= len; t += 8)
            {
                // Eight samples: their cuts in one register, their band-pass
                // outputs in two.
                Sixteen c, p03, p47;
                loadLanes (cuts + 2 * t, c);
                loadLanes (bandPass + t, p03);
                loadLanes (bandPass + t + 4, p47);
                const Sixteen w03 =
                    __builtin_shufflevector (c, c, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7) * p03;
                const Sixteen w47 =
                    __builtin_shufflevector (c, c, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14, 15, 15) * p47;
                Lanes x;
                loadLanes (l + t, x);
                x = x + __builtin_shufflevector (w03, w47, 0, 4, 8, 12, 16, 20, 24, 28) +
                    __builtin_shufflevector (w03, w47, 2, 6, 10, 14, 18, 22, 26, 30);
                storeLanes (l + t, x);
                if (stereo)
                {
                    loadLanes (r + t, x);
                    x = x + __builtin_shufflevector (w03, w47, 1, 5, 9, 13, 17, 21, 25, 29) +
                        __builtin_shufflevector (w03, w47, 3, 7, 11, 15, 19, 23, 27, 31);
                    storeLanes (r + t, x);
                }
            }
        for (; t + 4 <= len; t += 4)
        {
            Lanes c, p01, p23;
            loadLanes (cuts + 2 * t, c);
            loadLanes (bandPass + t, p01);
            loadLanes (bandPass + t + 2, p23);
            const Lanes w01 = __builtin_shufflevector (c, c, 0, 0, 1, 1, 2, 2, 3, 3) * p01;
            const Lanes w23 = __builtin_shufflevector (c, c, 4, 4, 5, 5, 6, 6, 7, 7) * p23;
            Four x;
            std::memcpy (&x, l + t, sizeof x);
            x = x + __builtin_shufflevector (w01, w23, 0, 4, 8, 12) + __builtin_shufflevector (w01, w23, 2, 6, 10, 14);
            std::memcpy (l + t, &x, sizeof x);
            if (stereo)
            {
                std::memcpy (&x, r + t, sizeof x);
                x = x + __builtin_shufflevector (w01, w23, 1, 5, 9, 13) +
                    __builtin_shufflevector (w01, w23, 3, 7, 11, 15);
                std::memcpy (r + t, &x, sizeof x);
            }
        }
        for (; t < len; ++t)
        {
            const float c0 = cuts[2 * t], c1 = cuts[2 * t + 1];
            const Four& p = bandPass[t];
            l[t] = l[t] + c0 * p[0] + c1 * p[2];
            if (stereo)
                r[t] = r[t] + c0 * p[1] + c1 * p[3];
        }
    }

    // The fast path, a chunk of samples at a time in four steps, each step
    // the operations of Band::followEnvelopes and Band::followCut in their
    // order, branches as lane selects, so that every lane gives Band's
    // result bit for bit:
    // 1. sample by sample, the sections and envelopes (Front);
    // 2. over the chunk, eight envelopes to a lane vector, their levels and
    //    the cut targets through the knees (two samples of band 0, band 1);
    // 3. sample by sample, the cuts follow their targets (CutFollower);
    // 4. over the chunk, the cut gains and the output (finishChunk).
    // Only steps 1 and 3 are recurrences; the levels and gains, which are
    // most of the arithmetic, run eight to a vector. Step 3 of a chunk runs
    // in the loop of the next chunk's step 1, so that the two recurrences
    // overlap; then the chunk is finished. The state stays in registers
    // over the block: stores to the samples could alias the bands' members.
    template <bool stereo, int N, bool Broadcast>
    static KESTRUNE_LOOP_INLINE void runLanes (DeHarsh& d, float amount, float* left, float* right,
                                               int numSamples) noexcept
    {
        auto& b0 = d.bands[0];
        auto& b1 = d.bands[1];
        const std::array<Biquad*, 6> first = {&b0.bp1L, &b0.bp1R, &b1.bp1L, &b1.bp1R, &d.refHpf[0], &d.refHpf[1]};
        const std::array<Biquad*, 6> second = {&b0.bp2L, &b0.bp2R, &b1.bp2L, &b1.bp2R, &d.refLpf[0], &d.refLpf[1]};
        Front front;
        front.stage1.load (first);
        front.stage2.load (second);

        // The amount is the block's: the shape is set once, as the first
        // sample's followEnvelopes would.
        for (auto* band : {&b0, &b1})
            if (amount != band->shapedAmount)
                band->setShape (amount);

        front.envAttack = Four{b0.envAttack, b0.envAttack, b1.envAttack, b1.envAttack};
        front.envRelease = Four{b0.envRelease, b0.envRelease, b1.envRelease, b1.envRelease};
        front.envAttackRest = 1.0f - front.envAttack;
        front.envReleaseRest = 1.0f - front.envRelease;
        front.env = Four{b0.envBand, b0.envRef, b1.envBand, b1.envRef};

        // The knees' lanes alternate band 0, band 1.
        // Lane vectors pass by reference only (see SectionLanes).
        using Floats = typename Wide<N>::Floats;
        using Ints = typename Wide<N>::Ints;
        const auto alternate = [] (auto v0, auto v1, auto& v)
        {
            for (int j = 0; j < N; j += 2)
            {
                v[j] = v0;
                v[j + 1] = v1;
            }
        };
        Floats thr, range, slope, knee;
        Ints active;
        alternate (b0.thr, b1.thr, thr);
        alternate (b0.range, b1.range, range);
        alternate (b0.slope, b1.slope, slope);
        alternate (b0.kneeDb, b1.kneeDb, knee);
        alternate (-(int)b0.active, -(int)b1.active, active);
        const Floats halfKnee = knee * 0.5f, twiceKnee = 2.0f * knee, minusKnee = -knee;
        const Floats zero{};

        CutFollower cut;
        cut.attack = Four{b0.grAttack, b1.grAttack, b0.grAttack, b1.grAttack};
        cut.release = Four{b0.grRelease, b1.grRelease, b0.grRelease, b1.grRelease};
        cut.attackRest = 1.0f - cut.attack;
        cut.releaseRest = 1.0f - cut.release;
        cut.gr = Four{b0.grDb, b1.grDb, b0.grDb, b1.grDb};
        cut.peak = Four{d.blockPeak[0], d.blockPeak[1], d.blockPeak[0], d.blockPeak[1]};

        // Per sample: the envelopes; the first stage's outputs (band 0 left,
        // right, band 1 left, right) and the cut targets, then cuts, then cut
        // gains minus 1, of band 0 and band 1, for this chunk and the one
        // before. Steps 2 and 4 run over whole vectors, past the chunk's end
        // into values that are never used.
        constexpr int kChunk = 64;

        // The AVX-512 build steps the packed sections, the first stages
        // kSkew samples ahead of the rest: they take the block's first kSkew
        // samples here.
        // (Only that build holds them: a 64-byte vector on the stack
        // would cost the others aligning it.)
        struct NoSections
        {
        };
        using Packed = std::conditional_t<N == 16, PackedSections, NoSections>;
        const bool packedRun = N == 16 && numSamples > PackedSections::kSkew;
        Packed packed, finished;
        if constexpr (N == 16)
            if (packedRun)
            {
                for (int s = 0; s < PackedSections::kSkew; ++s)
                {
                    Lanes x, p;
                    broadcastPair (left[s], stereo ? right[s] : 0.0f, x);
                    front.stage1.process (x, p);
                }
                packed.load (front.stage1, front.stage2);
                finished = packed;
            }
        // Each is written before it is read (the last vector's lanes past a
        // chunk are cleared where they are read), so none is cleared here.
        // Aligned to the width of a vector: wider costs the baseline build
        // time aligning its stack.
        static_assert (kChunk % (N / 2) == 0);
        alignas (4 * N) std::array<Four, kChunk> envelopes;
        alignas (4 * N) std::array<std::array<Four, kChunk>, 2> bandPass;
        alignas (4 * N) std::array<std::array<float, 2 * kChunk>, 2> targets, cuts;
        size_t now = 0;
        int previousLength = 0;
        float *previousL = nullptr, *previousR = nullptr;

        for (int start = 0; start < numSamples; start += kChunk)
        {
            const int len = std::min (kChunk, numSamples - start);
            float* const l = left + start;
            float* const r = stereo ? right + start : nullptr;
            const size_t before = now ^ 1;

            const int both = std::min (len, previousLength);
            int t = 0;
            if constexpr (N == 8)
            {
                // Two samples a turn in the baseline and AVX2 builds: 0.97
                // and 0.99 of one a turn there (the AVX-512 build measured
                // 1.003, and the loops of one recurrence alone slower
                // unrolled in the baseline build).
#pragma GCC unroll 2
                for (; t < both; ++t)
                {
                    front.template step<stereo, false, Broadcast> (l[t], stereo ? r[t] : 0.0f, bandPass[now][(size_t)t],
                                                                   envelopes[(size_t)t]);
                    cut.template step<Broadcast> (targets[before].data(), cuts[before].data(), t);
                }
            }
            else if (packedRun)
            {
                // The first stages take the sample kSkew ahead, while there
                // is one; on the block's last kSkew steps they run on zeros,
                // and get their memories as they were after its last sample
                // back at the end.
                constexpr int kSkew = PackedSections::kSkew;
                const int full = std::clamp (numSamples - kSkew - start, 0, len);
                for (; t < std::min (both, full); ++t)
                {
                    front.template packedStep<stereo> (packed, l[t + kSkew], stereo ? r[t + kSkew] : 0.0f,
                                                       bandPass[now][(size_t)t], envelopes[(size_t)t]);
                    cut.template step<Broadcast> (targets[before].data(), cuts[before].data(), t);
                }
                for (; t < full; ++t)
                    front.template packedStep<stereo> (packed, l[t + kSkew], stereo ? r[t + kSkew] : 0.0f,
                                                       bandPass[now][(size_t)t], envelopes[(size_t)t]);
                for (; t < len; ++t)
                {
                    if (start + t == numSamples - kSkew)
                        finished = packed;
                    front.template packedStep<stereo> (packed, 0.0f, 0.0f, bandPass[now][(size_t)t],
                                                       envelopes[(size_t)t]);
                    if (t < both)
                        cut.template step<Broadcast> (targets[before].data(), cuts[before].data(), t);
                }
            }
            else
                for (; t < both; ++t)
                {
                    front.template step<stereo, true, true> (l[t], stereo ? r[t] : 0.0f, bandPass[now][(size_t)t],
                                                             envelopes[(size_t)t]);
                    cut.template step<Broadcast> (targets[before].data(), cuts[before].data(), t);
                }
            for (; t < len; ++t)
                front.template step<stereo, N == 16, Broadcast> (l[t], stereo ? r[t] : 0.0f, bandPass[now][(size_t)t],
                                                                 envelopes[(size_t)t]);
            for (int u = both; u < previousLength; ++u)
                cut.template step<Broadcast> (targets[before].data(), cuts[before].data(), u);
            if (previousLength > 0)
                finishChunk<stereo, N> (cuts[before].data(), bandPass[before].data(), previousL, previousR,
                                        previousLength);

            for (int u = len; u % (N / 2) != 0; ++u)
                envelopes[(size_t)u] = Four{};

            for (t = 0; t < len; t += N / 2)
            {
                // fast::levelDb, 20·log10 as 6.0206·log2, halved for 10·log10;
                // its floor of 1e-30 is never reached.
                Floats eLow, eHigh, lLow, lHigh;
                loadLanes (&envelopes[(size_t)t], eLow);
                loadLanes (&envelopes[(size_t)(t + N / 4)], eHigh);
                log2Lanes<N> (eLow + 1e-20f, lLow);
                log2Lanes<N> (eHigh + 1e-20f, lHigh);
                const Floats levelLow = 0.5f * (6.0205999132796239f * lLow);
                const Floats levelHigh = 0.5f * (6.0205999132796239f * lHigh);
                Floats bandLevel, refLevel;
                if constexpr (N == 8)
                {
                    bandLevel = __builtin_shufflevector (levelLow, levelHigh, 0, 2, 4, 6, 8, 10, 12, 14);
                    refLevel = __builtin_shufflevector (levelLow, levelHigh, 1, 3, 5, 7, 9, 11, 13, 15);
                }
                else
                {
                    bandLevel = __builtin_shufflevector (levelLow, levelHigh, 0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22,
                                                         24, 26, 28, 30);
                    refLevel = __builtin_shufflevector (levelLow, levelHigh, 1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23,
                                                        25, 27, 29, 31);
                }

                // How far each band stands above the body, beyond its
                // threshold, through the soft knee and the range.
                const Floats y = bandLevel - refLevel - thr;
                const Floats twiceY = 2.0f * y;
                const Floats kneeCut = slope * (y + halfKnee) * (y + halfKnee) / twiceKnee;
                const Floats shaped = twiceY >= knee ? slope * y : (twiceY > minusKnee ? kneeCut : zero);
                const Floats target = active ? (shaped < range ? shaped : range) : zero;
                storeLanes (&targets[now][(size_t)(2 * t)], target);
            }

            previousLength = len;
            previousL = l;
            previousR = r;
            now = before;
        }

        // The last chunk's cuts and output.
        const size_t last = now ^ 1;
        for (int t = 0; t < previousLength; ++t)
            cut.template step<Broadcast> (targets[last].data(), cuts[last].data(), t);
        if (previousLength > 0)
            finishChunk<stereo, N> (cuts[last].data(), bandPass[last].data(), previousL, previousR, previousLength);

        if constexpr (N == 16)
            if (packedRun)
            {
                packed.keepFirst (finished);
                packed.split (front.stage1, front.stage2);
            }
        if constexpr (Broadcast)
        {
            front.stage2.x1 = front.stage1.y1;
            front.stage2.x2 = front.stage1.y2;
        }
        front.stage1.store (first, stereo);
        front.stage2.store (second, stereo);
        b0.envBand = front.env[0];
        b0.envRef = front.env[1];
        b1.envBand = front.env[2];
        b1.envRef = front.env[3];
        b0.grDb = cut.gr[0];
        b1.grDb = cut.gr[1];
        d.blockPeak = {cut.peak[0], cut.peak[1]};
    }
};

namespace
{
template <typename Math, bool stereo>
void runBaseline (DeHarsh& d, float amount, float* left, float* right, int numSamples) noexcept
{
    DeHarsh::Loop::run<Math, stereo> (d, amount, left, right, numSamples);
}

template <typename Math, bool stereo>
KESTRUNE_AVX2_TARGET void runAvx2 (DeHarsh& d, float amount, float* left, float* right, int numSamples) noexcept
{
    DeHarsh::Loop::run<Math, stereo, 8, true> (d, amount, left, right, numSamples);
}

// AVX-512's 32 vector registers hold the loop's state where AVX2's 16 spill it.
template <typename Math, bool stereo>
KESTRUNE_AVX512_TARGET void runAvx512 (DeHarsh& d, float amount, float* left, float* right, int numSamples) noexcept
{
    DeHarsh::Loop::run<Math, stereo, 16, true> (d, amount, left, right, numSamples);
}

template <typename Math>
void runLoop (DeHarsh& d, float amount, float* left, float* right, int numSamples) noexcept
{
    const bool stereo = right != nullptr;
#if KESTRUNE_WIDE_LOOPS
    switch (InstructionSet::chosen())
    {
    case InstructionSet::Loops::avx512:
        stereo ? runAvx512<Math, true> (d, amount, left, right, numSamples)
               : runAvx512<Math, false> (d, amount, left, right, numSamples);
        return;
    case InstructionSet::Loops::avx2:
        stereo ? runAvx2<Math, true> (d, amount, left, right, numSamples)
               : runAvx2<Math, false> (d, amount, left, right, numSamples);
        return;
    case InstructionSet::Loops::baseline:
        break;
    }
#endif
    stereo ? runBaseline<Math, true> (d, amount, left, right, numSamples)
           : runBaseline<Math, false> (d, amount, left, right, numSamples);
}
} // namespace

bool DeHarsh::begin (float newAmount) noexcept
{
    blockPeak = {0.0f, 0.0f};

    // A released stage at amount 0 is switched off and holds its state.
    return !(newAmount == 0.0f && bands[0].grDb == 0.0f && bands[1].grDb == 0.0f);
}

void DeHarsh::process (float* left, float* right, int numSamples, float newAmount) noexcept
{
    if (begin (newAmount))
        runLoop<FastMath> (*this, newAmount, left, right, numSamples);
}

void DeHarsh::processReference (float* left, float* right, int numSamples, float newAmount) noexcept
{
    if (begin (newAmount))
        runLoop<ExactMath> (*this, newAmount, left, right, numSamples);
}

} // namespace kestrune
