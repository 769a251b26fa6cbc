#include "core/OutputStage.h"

#include "core/ProcessorParameters.h"
#include "models/BiquadPair.h"
#include "models/FilterDesign.h"
#include "models/TimeConstants.h"
#include "models/simd/InstructionSet.h"

#include <algorithm>
#include <cmath>

// The loop's lambdas are inlined into each instruction set's build of it:
// one left as a call would run the baseline build's code.
#if defined(__GNUC__) || defined(__clang__)
#define KESTRUNE_LAMBDA_INLINE __attribute__ ((always_inline))
#else
#define KESTRUNE_LAMBDA_INLINE
#endif

namespace kestrune
{

namespace
{
// Replaces the coefficients of a running section and keeps its signal memory.
void setCoefficients (Biquad& section, const Biquad& design) noexcept
{
    section.b0 = design.b0;
    section.b1 = design.b1;
    section.b2 = design.b2;
    section.a1 = design.a1;
    section.a2 = design.a2;
}
} // namespace

void OutputStage::prepare (double newRate)
{
    rate = newRate;
    cuts.forgetTuning();
    lowEnd.fixedShelf[0] = lowEnd.fixedShelf[1] = designLowShelf (rate, 80.0, 2.0, 0.7);
    lowEnd.bandLowPass[0] = lowEnd.bandLowPass[1] = designLowPass (rate, 80.0, 0.7071);
    steps = {followerStep (0.01, rate), followerStep (0.15, rate), followerStep (0.08, rate)};
}

void OutputStage::reset() noexcept
{
    cuts.clear();
    for (auto& section : lowEnd.fixedShelf)
        section.clear();
    for (auto& section : lowEnd.bandLowPass)
        section.clear();
    lowEnd.dynamicShelf[0] = lowEnd.dynamicShelf[1] = designLowShelf (rate, 80.0, 0.0, 0.7);
    lowEnd.envelope = lowEnd.shelfDb = lowEnd.appliedDb = 0.0f;
}

void OutputStage::snap (float outputGainDb, float passThroughShare)
{
    outputGain.snap (rate, ProcessorParameters::gain (outputGainDb));
    passThrough.snap (rate, passThroughShare);
}

namespace
{
// A pair of sections in the loop below: the operations of
// BasicBiquad::process in its order, always inlined, also into the wider
// builds of the loop.
KESTRUNE_LOOP_INLINE StereoFrame step (BiquadPair& q, StereoFrame x) noexcept
{
    const StereoFrame y = q.b0 * x + q.b1 * q.x1 + q.b2 * q.x2 - q.a2 * q.y2 - q.a1 * q.y1;
    q.x2 = q.x1;
    q.x1 = x;
    q.y2 = q.y1;
    q.y1 = y;
    return y;
}

// The band low pass stepped as above, on its input memory given: its last
// two inputs are the fixed shelf's last two outputs (x1 = the shelf's y1,
// x2 its y2 before the shelf's step), since it filters nothing else and both
// are cleared together, so the loop reads them from the shelf instead of
// keeping copies of its own; the records are written back after the loop.
KESTRUNE_LOOP_INLINE StereoFrame stepLowBand (BiquadPair& q, StereoFrame x, StereoFrame x1, StereoFrame x2) noexcept
{
    const StereoFrame y = q.b0 * x + q.b1 * x1 + q.b2 * x2 - q.a2 * q.y2 - q.a1 * q.y1;
    q.y2 = q.y1;
    q.y1 = y;
#if defined(__SSE2__)
    // An empty statement that takes both memories in registers: without it
    // GCC keeps them on the stack in the wider builds, and the recursion
    // waits on a store and a load every sample.
    asm("" : "+v"(q.y1.value), "+v"(q.y2.value));
#endif
    return y;
}

// CutFilter::process with its sections stepped as above.
KESTRUNE_LOOP_INLINE StereoFrame step (CutFilter<StereoFrame>& f, StereoFrame x) noexcept
{
    if (!f.on)
        return x;
    const StereoFrame a = step (f.first, x);
    const StereoFrame b = step (f.second, a);
    const StereoFrame m = a + f.stageBlend * (b - a);
    return x + f.wetBlend * (m - x);
}

// linkedMagnitude with both lanes' absolute values taken in one operation:
// max (|left|, |right|) from the same two values. The AVX2 and AVX-512
// builds take it (0.99 and 0.95-0.97 of linkedMagnitude's time for the
// loop with the cut filters off); the baseline build measured slower.
template <int NumChannels>
KESTRUNE_LOOP_INLINE float absoluteMagnitude (StereoFrame frame) noexcept
{
#if defined(__SSE2__)
    const __m128 a = _mm_and_ps (frame.value, _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff)));
    const float l = _mm_cvtss_f32 (a);
    return NumChannels == 2 ? std::max (l, _mm_cvtss_f32 (_mm_shuffle_ps (a, a, 1))) : l;
#else
    return linkedMagnitude<NumChannels> (frame);
#endif
}

// The fixed and the dynamic shelf share one section of four lanes: the fixed
// shelf's left and right in lanes 0 and 1, the dynamic shelf's (a chunk
// behind) in lanes 2 and 3, each lane with its own coefficients and the
// operations of its own section, so the samples are the same.
static_assert (StereoFrame::SIMDNumElements >= 4, "the shelves need four lanes");

// Lanes 0 and 1 of low, lanes 2 and 3 of high.
KESTRUNE_LOOP_INLINE StereoFrame joinHalves (StereoFrame low, StereoFrame high) noexcept
{
#if defined(__SSE2__)
    return StereoFrame::fromNative (_mm_shuffle_ps (low.value, high.value, _MM_SHUFFLE (3, 2, 1, 0)));
#else
    low.set (2, high.get (2));
    low.set (3, high.get (3));
    return low;
#endif
}

// Lanes 0 and 1 of low, then lanes 0 and 1 of high.
KESTRUNE_LOOP_INLINE StereoFrame stackHalves (StereoFrame low, StereoFrame high) noexcept
{
#if defined(__SSE2__)
    return StereoFrame::fromNative (_mm_movelh_ps (low.value, high.value));
#else
    low.set (2, high.get (0));
    low.set (3, high.get (1));
    return low;
#endif
}

// Lanes 2 and 3 moved to lanes 0 and 1.
KESTRUNE_LOOP_INLINE StereoFrame upperHalf (StereoFrame frame) noexcept
{
#if defined(__SSE2__)
    return StereoFrame::fromNative (_mm_movehl_ps (frame.value, frame.value));
#else
    StereoFrame r = frame;
    r.set (0, frame.get (2));
    r.set (1, frame.get (3));
    return r;
#endif
}

// The frame x with the two samples of the frame at pending in lanes 2 and 3.
KESTRUNE_LOOP_INLINE StereoFrame withPending (StereoFrame x, const StereoFrame* pending) noexcept
{
#if defined(__SSE2__)
    return StereoFrame::fromNative (_mm_loadh_pi (x.value, reinterpret_cast<const __m64*> (pending)));
#else
    return stackHalves (x, *pending);
#endif
}

// Each member of a section through op (member of a, member of b).
template <typename Op>
KESTRUNE_LOOP_INLINE BiquadPair eachMember (const BiquadPair& a, const BiquadPair& b, Op&& op) noexcept
{
    BiquadPair r;
    r.b0 = op (a.b0, b.b0);
    r.b1 = op (a.b1, b.b1);
    r.b2 = op (a.b2, b.b2);
    r.a1 = op (a.a1, b.a1);
    r.a2 = op (a.a2, b.a2);
    r.x1 = op (a.x1, b.x1);
    r.x2 = op (a.x2, b.x2);
    r.y1 = op (a.y1, b.y1);
    r.y2 = op (a.y2, b.y2);
    return r;
}

// The state the loop steps, loaded from the stage's records before it and
// stored back after it.
struct Running
{
    CutFilterPair::Running filters;
    ParameterSmoother gain;
    BiquadPair fixedShelf, bandLowPass, dynamicShelf;
    float env = 0.0f, shelfDb = 0.0f;
};

// The loop for what is working: with both cut filters off and the gain
// steady at exactly 1 (the defaults) their steps contribute nothing (x·1 = x)
// and are left out, bit for bit. It works on local copies of the state: the
// output pointers could alias the records, and the copies let the compiler
// keep the state in registers.
//
// The block goes in chunks of one cadence period. The first pass of a chunk
// runs the cut filters, gain, fixed shelf, low band and its followers,
// keeping the fixed shelf's output; the dynamic shelf filters that output a
// chunk later, stepped in the same loop as the next chunk's first pass (and
// the last chunk's alone after the block): the followers' recursions and the
// shelf's are separate chains of dependent operations, which overlap in one
// loop. The redesign at a chunk's one cadence point (if it has one) is made
// after its first pass and takes effect at that point of its shelf pass;
// its call sits between the loops, since a call inside a loop would make the
// compiler keep the loop's state in memory across it (every vector register
// is clobbered by a call). Each sample sees the operations of the per-sample
// order: the boost at a cadence point is the one after that sample's
// follower step, and the new design filters that sample on.
template <int NumChannels, bool Cuts, bool Ramped, bool Wide>
KESTRUNE_LOOP_INLINE void runLowEnd (OutputStage& stage, double rate, Running& state, float* const* out, int numSamples,
                                     int controlCounter) noexcept
{
    constexpr int kChunk = OutputStage::kControlCadence;
    float* const left = out[0];
    float* const right = NumChannels == 2 ? out[1] : out[0];
    auto filters = state.filters;
    auto gain = state.gain;
    auto bandLowPass = state.bandLowPass;
    BiquadPair shelves =
        eachMember (state.fixedShelf, state.dynamicShelf,
                    [] (StereoFrame a, StereoFrame b) KESTRUNE_LAMBDA_INLINE { return stackHalves (a, b); });
    float env = state.env, shelfDb = state.shelfDb;
    const auto s = stage.steps;
    auto& lowEnd = stage.lowEnd;
    StereoFrame fixed[2][kChunk];
    float boost[kChunk];

    // The chunk whose dynamic shelf is still due: where it starts, its
    // length (0 for none), the fixed shelf's output over it, and the design
    // that takes over at its cadence point, if it is redesigned.
    int pendingStart = 0, pendingLen = 0;
    const StereoFrame* pendingFixed = fixed[0];
    bool redesigned = false;
    Biquad design;

    // The index in each chunk at which (controlCounter + i) is a multiple of the cadence.
    const int cadence = (int)((0u - (unsigned)controlCounter) & (unsigned)(kChunk - 1));

    // The dynamic shelf's output (lanes 2 and 3) into the pending chunk.
    const auto storeShelved = [&] (int t, StereoFrame y) KESTRUNE_LAMBDA_INLINE
    { storeFrame<NumChannels> (upperHalf (y), left + pendingStart + t, right + pendingStart + t); };

    // The pending chunk's shelf over [0, pendingLen), its coefficients
    // replaced at the cadence point, beside the current chunk's first pass
    // over [0, len): input (t) is the first pass's frame before the fixed
    // shelf, followers (t, v) the rest of it on the fixed shelf's output v.
    // Where only one of the two runs, the other half of the shelves is kept.
    const auto shelvePending = [&] (int len, auto&& input, auto&& followers) KESTRUNE_LAMBDA_INLINE
    {
        const int split = std::min (cadence, pendingLen);
        const auto alongside = [&] (int from, int to) KESTRUNE_LAMBDA_INLINE
        {
            const int firstEnd = std::min (to, len), shelfEnd = std::min (to, pendingLen);
            const int both = std::max (from, std::min (firstEnd, shelfEnd));
            for (int t = from; t < both; ++t)
            {
                const StereoFrame fixedY1 = shelves.y1, fixedY2 = shelves.y2;
                const StereoFrame y = step (shelves, withPending (input (t), pendingFixed + t));
                followers (t, y, fixedY1, fixedY2);
                storeShelved (t, y);
            }
            const auto kept = shelves;
            const auto keep = [] (StereoFrame a, StereoFrame b) KESTRUNE_LAMBDA_INLINE { return joinHalves (a, b); };
            if (both < firstEnd)
            {
                for (int t = both; t < firstEnd; ++t)
                {
                    const StereoFrame fixedY1 = shelves.y1, fixedY2 = shelves.y2;
                    followers (t, step (shelves, input (t)), fixedY1, fixedY2);
                }
                shelves = eachMember (shelves, kept, keep);
            }
            else if (both < shelfEnd)
            {
                for (int t = both; t < shelfEnd; ++t)
                    storeShelved (t, step (shelves, withPending (StereoFrame::expand (0.0f), pendingFixed + t)));
                shelves = eachMember (kept, shelves, keep);
            }
        };
        alongside (0, split);
        if (redesigned)
        {
            const auto upper = [] (StereoFrame kept, float value) KESTRUNE_LAMBDA_INLINE
            { return joinHalves (kept, StereoFrame::expand (value)); };
            shelves.b0 = upper (shelves.b0, design.b0);
            shelves.b1 = upper (shelves.b1, design.b1);
            shelves.b2 = upper (shelves.b2, design.b2);
            shelves.a1 = upper (shelves.a1, design.a1);
            shelves.a2 = upper (shelves.a2, design.a2);
        }
        alongside (split, std::max (len, pendingLen));
    };

    for (int start = 0; start < numSamples; start += kChunk)
    {
        const int len = std::min (kChunk, numSamples - start);
        StereoFrame* const current = fixed[(start / kChunk) & 1];
        const auto input = [&] (int t) KESTRUNE_LAMBDA_INLINE
        {
            const int i = start + t;
            StereoFrame x = loadFrame (left + i, right + i);
            if constexpr (Cuts)
                x = step (filters.highPass, step (filters.lowPass, x));
            if constexpr (Ramped)
                x = x * gain.getNextValue();
            return x;
        };
        const auto followers = [&] (int t, StereoFrame v, StereoFrame v1, StereoFrame v2) KESTRUNE_LAMBDA_INLINE
        {
            current[t] = v;

            const StereoFrame low = stepLowBand (bandLowPass, v, v1, v2);
            const float det = Wide ? absoluteMagnitude<NumChannels> (low) : linkedMagnitude<NumChannels> (low);
            env += (det - env) * (det > env ? s.envelopeRise : s.envelopeFall);

            // +2.5 dB at most, starting at a low-band amplitude of 0.04
            // and full at 0.08. From 0.08 on the ramp is 2.5 exactly, so
            // its division is skipped there: 0.08f is 2·0.04f, so
            // env − 0.04f rounds to at least 0.04f, the quotient to at
            // least 1, and min (1, q) is 1 (a NaN still takes the ramp,
            // which gives 2.5 as well).
            const float target = env <= 0.04f   ? 0.0f
                                 : env >= 0.08f ? 2.5f
                                                : 2.5f * std::min (1.0f, (env - 0.04f) / 0.04f);
            shelfDb += (target - shelfDb) * s.shelf;
            boost[t] = shelfDb;
        };
        shelvePending (len, input, followers);

        const int before = std::min (cadence, len);
        redesigned = before < len && std::abs (boost[before] - lowEnd.appliedDb) > 0.01f;
        if (redesigned)
        {
            lowEnd.appliedDb = boost[before];
            design = designLowShelf (rate, 80.0, (double)lowEnd.appliedDb, 0.7);
            setCoefficients (lowEnd.dynamicShelf[0], design);
            setCoefficients (lowEnd.dynamicShelf[1], design);
        }
        pendingStart = start;
        pendingLen = len;
        pendingFixed = current;
    }
    shelvePending (
        0, [] (int) KESTRUNE_LAMBDA_INLINE { return StereoFrame::expand (0.0f); },
        [] (int, StereoFrame, StereoFrame, StereoFrame) KESTRUNE_LAMBDA_INLINE {});

    state.filters = filters;
    state.gain = gain;
    state.fixedShelf = shelves;
    bandLowPass.x1 = shelves.y1;
    bandLowPass.x2 = shelves.y2;
    state.bandLowPass = bandLowPass;
    state.dynamicShelf =
        eachMember (shelves, shelves, [] (StereoFrame a, StereoFrame) KESTRUNE_LAMBDA_INLINE { return upperHalf (a); });
    state.env = env;
    state.shelfDb = shelfDb;
}

// One build of the loop for a block, mono or stereo.
template <bool Cuts, bool Ramped, bool Wide>
KESTRUNE_LOOP_INLINE void runChannels (OutputStage& stage, double rate, Running& state, float* const* out, bool stereo,
                                       int numSamples, int controlCounter) noexcept
{
    if (stereo)
        runLowEnd<2, Cuts, Ramped, Wide> (stage, rate, state, out, numSamples, controlCounter);
    else
        runLowEnd<1, Cuts, Ramped, Wide> (stage, rate, state, out, numSamples, controlCounter);
}

template <bool Cuts, bool Ramped>
void runBaseline (OutputStage& stage, double rate, Running& state, float* const* out, bool stereo, int numSamples,
                  int controlCounter) noexcept
{
    runChannels<Cuts, Ramped, false> (stage, rate, state, out, stereo, numSamples, controlCounter);
}

// The loop's operations are 128 bits wide in every build; the wider sets
// give it three-operand forms, and AVX-512 32 registers, which hold the
// sections' coefficients the baseline build reloads from the stack.
template <bool Cuts, bool Ramped>
KESTRUNE_AVX2_TARGET void runAvx2 (OutputStage& stage, double rate, Running& state, float* const* out, bool stereo,
                                   int numSamples, int controlCounter) noexcept
{
    runChannels<Cuts, Ramped, true> (stage, rate, state, out, stereo, numSamples, controlCounter);
}

template <bool Cuts, bool Ramped>
KESTRUNE_AVX512_TARGET void runAvx512 (OutputStage& stage, double rate, Running& state, float* const* out, bool stereo,
                                       int numSamples, int controlCounter) noexcept
{
    runChannels<Cuts, Ramped, true> (stage, rate, state, out, stereo, numSamples, controlCounter);
}

template <bool Cuts, bool Ramped>
void run (OutputStage& stage, double rate, Running& state, float* const* out, bool stereo, int numSamples,
          int controlCounter) noexcept
{
#if KESTRUNE_WIDE_LOOPS
    switch (InstructionSet::chosen())
    {
    case InstructionSet::Loops::avx512:
        runAvx512<Cuts, Ramped> (stage, rate, state, out, stereo, numSamples, controlCounter);
        return;
    case InstructionSet::Loops::avx2:
        runAvx2<Cuts, Ramped> (stage, rate, state, out, stereo, numSamples, controlCounter);
        return;
    case InstructionSet::Loops::baseline:
        break;
    }
#endif
    runBaseline<Cuts, Ramped> (stage, rate, state, out, stereo, numSamples, controlCounter);
}
} // namespace

void OutputStage::process (float* const* channels, const float* const* conditioned, int numChannels, int numSamples,
                           const Settings& settings, int controlCounter) noexcept
{
    const bool stereo = numChannels > 1;
    float* out[2] = {channels[0], stereo ? channels[1] : channels[0]};

    passThrough.setTargetValue (settings.passThrough);
    if (passThrough.isSmoothing() || passThrough.getCurrentValue() > 0.0f)
        for (int i = 0; i < numSamples; ++i)
        {
            const float p = passThrough.getNextValue();
            for (int ch = 0; ch < numChannels; ++ch)
                out[ch][i] += p * conditioned[ch][i];
        }

    cuts.tune (rate, settings.highPassHz, settings.lowPassHz);
    outputGain.setTargetValue (ProcessorParameters::gain (settings.outputGainDb));
    Running state;
    state.filters = cuts.load();
    state.gain = outputGain;
    state.fixedShelf.load (lowEnd.fixedShelf[0], lowEnd.fixedShelf[1]);
    state.bandLowPass.load (lowEnd.bandLowPass[0], lowEnd.bandLowPass[1]);
    state.dynamicShelf.load (lowEnd.dynamicShelf[0], lowEnd.dynamicShelf[1]);
    state.env = lowEnd.envelope;
    state.shelfDb = lowEnd.shelfDb;

    const bool anyCut = state.filters.lowPass.on || state.filters.highPass.on;
    if (!state.gain.isSmoothing() && state.gain.getCurrentValue() == 1.0f)
    {
        if (anyCut)
            run<true, false> (*this, rate, state, out, stereo, numSamples, controlCounter);
        else
            run<false, false> (*this, rate, state, out, stereo, numSamples, controlCounter);
    }
    else if (anyCut)
        run<true, true> (*this, rate, state, out, stereo, numSamples, controlCounter);
    else
        run<false, true> (*this, rate, state, out, stereo, numSamples, controlCounter);

    outputGain = state.gain;
    cuts.store (state.filters, stereo);
    state.fixedShelf.store (lowEnd.fixedShelf[0], lowEnd.fixedShelf[1], stereo);
    state.bandLowPass.store (lowEnd.bandLowPass[0], lowEnd.bandLowPass[1], stereo);
    state.dynamicShelf.store (lowEnd.dynamicShelf[0], lowEnd.dynamicShelf[1], stereo);
    lowEnd.envelope = state.env;
    lowEnd.shelfDb = state.shelfDb;
}

} // namespace kestrune
