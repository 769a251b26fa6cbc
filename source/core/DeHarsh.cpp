#include "core/DeHarsh.h"

#include "models/FilterDesign.h"
#include "models/MathPolicy.h"
#include "models/TimeConstants.h"
#include "models/simd/InstructionSet.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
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
// Eight float lanes: one AVX register where the processor has AVX2, two SSE
// registers otherwise. The lanes of a sample are the first band-pass stage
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

// fast::log2 and fast::exp2 on four lanes, lane for lane the same operations
// (see models/FastMath.h), so that the four levels and two cut gains of a
// sample cost one evaluation each.
using Four = float __attribute__ ((vector_size (16)));
using FourBits = std::uint32_t __attribute__ ((vector_size (16)));
using FourInts = std::int32_t __attribute__ ((vector_size (16)));

KESTRUNE_LOOP_INLINE void log2Lanes (const Four& x, Four& out) noexcept
{
    const FourBits shifted = (FourBits)x - 0x3f3504f3u;
    const Four exponent = __builtin_convertvector((FourInts)shifted >> 23, Four);
    const Four m = (Four)((shifted & 0x007fffffu) + 0x3f3504f3u);
    const Four s = (m - 1.0f) / (m + 1.0f);
    const Four s2 = s * s;
    out = exponent + s * (2.8853904239485613f + s2 * (0.9615884043031842f + s2 * 0.5957780604148112f));
}

KESTRUNE_LOOP_INLINE void exp2Lanes (const Four& in, Four& out) noexcept
{
    // fast::exp2's clamp, in its order: a NaN becomes -126.
    const Four low = in > -126.0f ? in : Four{} - 126.0f;
    const Four x = low < 126.0f ? low : Four{} + 126.0f;
    constexpr float kRound = 12582912.0f;
    const Four shifted = x + kRound;
    const Four f = x - (shifted - kRound);
    const FourInts n = (FourInts)((FourBits)shifted - 0x4b400000u);
    const Four f2 = f * f;
    const Four p = (1.0f + 0.6931472067106206f * f) + f2 * ((0.2402210735583077f + 0.055503272142083324f * f) +
                                                            f2 * (0.009676037097849602f + 0.001340043216542881f * f));
    out = p * (Four)((FourBits)(n + 127) << 23);
}
} // namespace

struct DeHarsh::Loop
{
    template <typename Math, bool stereo>
    static KESTRUNE_LOOP_INLINE void run (DeHarsh& d, float amount, float* left, float* right, int numSamples) noexcept
    {
        if constexpr (std::is_same_v<Math, FastMath>)
        {
            runLanes<stereo> (d, amount, left, right, numSamples);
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

    // The fast path: both bands' envelopes, knees and cuts side by side in
    // four lanes, the branches of Band::followEnvelopes and Band::followCut
    // as lane selects over the same operations in the same order, so that
    // every lane gives Band's result bit for bit. The envelopes' lanes are
    // (band 0, body 0, band 1, body 1), the cut's (band 0, band 1) twice.
    // The state stays in registers over the block: stores to the samples
    // could alias the bands' members.
    template <bool stereo>
    static KESTRUNE_LOOP_INLINE void runLanes (DeHarsh& d, float amount, float* left, float* right,
                                               int numSamples) noexcept
    {
        auto& b0 = d.bands[0];
        auto& b1 = d.bands[1];
        const std::array<Biquad*, 6> first = {&b0.bp1L, &b0.bp1R, &b1.bp1L, &b1.bp1R, &d.refHpf[0], &d.refHpf[1]};
        const std::array<Biquad*, 6> second = {&b0.bp2L, &b0.bp2R, &b1.bp2L, &b1.bp2R, &d.refLpf[0], &d.refLpf[1]};
        SectionLanes stage1, stage2;
        stage1.load (first);
        stage2.load (second);

        // The amount is the block's: the shape is set once, as the first
        // sample's followEnvelopes would.
        for (auto* band : {&b0, &b1})
            if (amount != band->shapedAmount)
                band->setShape (amount);

        const Four envAttack = {b0.envAttack, b0.envAttack, b1.envAttack, b1.envAttack};
        const Four envRelease = {b0.envRelease, b0.envRelease, b1.envRelease, b1.envRelease};
        const Four thr = {b0.thr, b1.thr, b0.thr, b1.thr};
        const Four range = {b0.range, b1.range, b0.range, b1.range};
        const Four slope = {b0.slope, b1.slope, b0.slope, b1.slope};
        const Four knee = {b0.kneeDb, b1.kneeDb, b0.kneeDb, b1.kneeDb};
        const Four halfKnee = knee * 0.5f, twiceKnee = 2.0f * knee, minusKnee = -knee;
        const FourInts active = {-(int)b0.active, -(int)b1.active, -(int)b0.active, -(int)b1.active};
        const Four grAttack = {b0.grAttack, b1.grAttack, b0.grAttack, b1.grAttack};
        const Four grRelease = {b0.grRelease, b1.grRelease, b0.grRelease, b1.grRelease};
        const Four zero{};

        Four env = {b0.envBand, b0.envRef, b1.envBand, b1.envRef};
        Four gr = {b0.grDb, b1.grDb, b0.grDb, b1.grDb};
        Four peak = {d.blockPeak[0], d.blockPeak[1], d.blockPeak[0], d.blockPeak[1]};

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
            const Four in = {std::max (q[0] * q[0], s0R * s0R), ref, std::max (q[2] * q[2], s1R * s1R), ref};

            const Four envCoeff = in > env ? envAttack : envRelease;
            env = envCoeff * env + (1.0f - envCoeff) * in;

            // fast::levelDb, 20·log10 as 6.0206·log2, halved for 10·log10;
            // its floor of 1e-30 is never reached.
            Four l;
            log2Lanes (env + 1e-20f, l);
            const Four level = 0.5f * (6.0205999132796239f * l);
            const Four bandLevel = __builtin_shufflevector (level, level, 0, 2, 0, 2);
            const Four refLevel = __builtin_shufflevector (level, level, 1, 3, 1, 3);

            // How far each band stands above the body, beyond its threshold,
            // through the soft knee and the range.
            const Four y = bandLevel - refLevel - thr;
            const Four twiceY = 2.0f * y;
            const Four kneeCut = slope * (y + halfKnee) * (y + halfKnee) / twiceKnee;
            const Four shaped = twiceY >= knee ? slope * y : (twiceY > minusKnee ? kneeCut : zero);
            const Four target = active ? (shaped < range ? shaped : range) : zero;

            const Four grCoeff = target > gr ? grAttack : grRelease;
            gr = grCoeff * gr + (1.0f - grCoeff) * target;
            gr = gr < 1e-4f ? zero : gr;
            peak = peak < gr ? gr : peak;

            // fast::dbToGain (−grDb) − 1, exactly 0 without a cut.
            Four g;
            exp2Lanes (-gr * 0.16609640474436812f, g);
            const Four cut = gr == 0.0f ? zero : g - 1.0f;

            // The first band-pass stage has 0 dB at its centre, so adding (g − 1)
            // times it is a peaking cut of grDb there.
            left[i] = xL + cut[0] * p[0] + cut[1] * p[2];
            if (stereo)
                right[i] = xR + cut[0] * p[1] + cut[1] * p[3];
        }

        stage1.store (first, stereo);
        stage2.store (second, stereo);
        b0.envBand = env[0];
        b0.envRef = env[1];
        b1.envBand = env[2];
        b1.envRef = env[3];
        b0.grDb = gr[0];
        b1.grDb = gr[1];
        d.blockPeak = {peak[0], peak[1]};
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
    DeHarsh::Loop::run<Math, stereo> (d, amount, left, right, numSamples);
}

template <typename Math>
void runLoop (DeHarsh& d, float amount, float* left, float* right, int numSamples) noexcept
{
    const bool stereo = right != nullptr;
#if KESTRUNE_WIDE_LOOPS
    if (InstructionSet::chosen() != InstructionSet::Loops::baseline)
    {
        stereo ? runAvx2<Math, true> (d, amount, left, right, numSamples)
               : runAvx2<Math, false> (d, amount, left, right, numSamples);
        return;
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
