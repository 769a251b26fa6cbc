#include "models/LA2ACompressor.h"

#include "models/FilterDesign.h"
#include "models/MathPolicy.h"
#include "models/Saturation.h"
#include "models/SoftKnee.h"
#include "models/Spanky1176Steps.h"
#include "models/TimeConstants.h"
#include "models/simd/LinkedBlock.h"
#include "models/simd/OutOfLine.h"
#include "models/simd/StereoFrame.h"

#include <algorithm>
#include <cmath>

namespace kestrune
{

void LA2ACompressor::prepare (double newSampleRate, int)
{
    sampleRate = newSampleRate;
    setTimeMultipliers (1.0f, 1.0f);
    peak.prepare (sampleRate);
    harmonic = 0.07f;
    for (auto& c : channels)
    {
        c.dcBlocker.prepare (sampleRate);
        c.lowShelf = designLowShelf (sampleRate, 100.0, 1.0, 0.7071);
        c.highShelf = designHighShelf (sampleRate, 13000.0, -1.5, 0.7071);
        c.sagLowPass = designOnePoleLowPass (sampleRate, 120.0);
    }
    reset();
}

void LA2ACompressor::setTimeMultipliers (float attackMult, float releaseMult)
{
    const double a = static_cast<double> (attackMult), r = static_cast<double> (releaseMult);
    attackCoeff = std::max (0.8f, guardedTimeCoeff (sampleRate, 43.05 * a));
    releaseCoeff = timeCoeff (sampleRate, 60.0 * r);
    slowUpCoeff = timeCoeff (sampleRate, 1500.0 * r);
    slowDownCoeff = timeCoeff (sampleRate, 3000.0 * r);
}

void LA2ACompressor::clearState() noexcept
{
    peak.reset();
    grFast = grSlow = grTotal = 0.0f;
    gain = 1.0f;
    for (auto& c : channels)
    {
        c.sagLowPass.clear();
        c.dcBlocker.reset();
        c.lowShelf.clear();
        c.highShelf.clear();
    }
}

namespace
{
// The sag couples the channels: the louder low band sets how much of each
// channel's low band is taken away.
template <int NumChannels, int Chunk>
KESTRUNE_LOOP_INLINE void shapeSag (const PendingFrames& due, const float (&low)[2][Chunk], float harmonic) noexcept
{
    float sag[Chunk];
    for (int i = 0; i < due.n; ++i)
    {
        const float v = NumChannels == 2 ? std::max (std::abs (low[0][i]), std::abs (low[1][i])) : std::abs (low[0][i]);
        const float v2 = 1.65f * v * v;
        sag[i] = v2 / (v2 + 1.0f);
    }
    for (int ch = 0; ch < NumChannels; ++ch)
    {
        float* const io = ch == 0 ? due.left : due.right;
        for (int i = 0; i < due.n; ++i)
            io[i] = evenHarmonic (io[i] - sag[i] * low[ch][i], harmonic);
    }
}

// The filters of the last two chunks, which no recurrence follows: the
// sag's low pass of the last chunk beside the blocker and shelves of the
// one before, in one loop, the sag's shaper, then the last chunk's blocker
// and shelves; run out of line (see runOutOfLine).
template <int NumChannels, int Chunk, typename Lanes>
KESTRUNE_LOOP_INLINE void finishFilters (Lanes& lanes, float (&low)[2][Chunk], const PendingFrames sagDue,
                                         const PendingFrames filtersDue, float harmonic) noexcept
{
    auto sagLowPass = lanes.sagLowPass;
    auto dcBlocker = lanes.dcBlocker;
    auto lowShelf = lanes.lowShelf;
    auto highShelf = lanes.highShelf;
    const auto filters = [&] (StereoFrame x) { return highShelf.process (lowShelf.process (dcBlocker.process (x))); };
    for (int i = 0; i < std::max (sagDue.n, filtersDue.n); ++i)
    {
        if (i < sagDue.n)
            storeFrame<NumChannels> (sagLowPass.process (loadFrame (sagDue.left + i, sagDue.right + i)), low[0] + i,
                                     low[1] + i);
        if (i < filtersDue.n)
            storeFrame<NumChannels> (filters (loadFrame (filtersDue.left + i, filtersDue.right + i)),
                                     filtersDue.left + i, filtersDue.right + i);
    }
    shapeSag<NumChannels> (sagDue, low, harmonic);
    stepFrames<NumChannels> (sagDue.left, sagDue.right, sagDue.left, sagDue.right, sagDue.n, filters);
    lanes.sagLowPass = sagLowPass;
    lanes.dcBlocker = dcBlocker;
    lanes.lowShelf = lowShelf;
    lanes.highShelf = highShelf;
}
} // namespace

template <typename Math, int NumChannels, typename Companion>
float LA2ACompressor::run (float* __restrict left, float* __restrict right, int numSamples,
                           Companion&& companion) noexcept
{
    float largest = 0.0f;
    const Follower fast (attackCoeff, releaseCoeff), slow (slowUpCoeff, slowDownCoeff);
    // In locals, which the stores of the filters in the same loop cannot
    // reach, the followers stay in registers.
    float fastGr = grFast, slowGr = grSlow, totalGr = grTotal;
    float* const io1 = secondLane<NumChannels> (left, right);
    auto lanes = loadLanes (channels);
    auto& sagLowPass = lanes.sagLowPass;
    auto& dcBlocker = lanes.dcBlocker;
    auto& lowShelf = lanes.lowShelf;
    auto& highShelf = lanes.highShelf;

    // The filters' recursions are chains of their own beside the gain's:
    // the sag's low pass of one chunk and the blocker and shelves of the
    // chunk before it step inside the next chunk's recurrence loop, whose
    // one long chain leaves the units idle between its steps. The sag and
    // the shaper between the two run over a chunk, which vectorises.
    float low[2][kChunk];
    PendingFrames sagDue{left, io1, 0}, filtersDue{left, io1, 0};
    const auto sagStep = [&](int i) __attribute__ ((always_inline))
    {
        storeFrame<NumChannels> (sagLowPass.process (loadFrame (sagDue.left + i, sagDue.right + i)), low[0] + i,
                                 low[1] + i);
    };
    const auto filterStep = [&](int i) __attribute__ ((always_inline))
    {
        storeFrame<NumChannels> (highShelf.process (lowShelf.process (
                                     dcBlocker.process (loadFrame (filtersDue.left + i, filtersDue.right + i)))),
                                 filtersDue.left + i, filtersDue.right + i);
    };
    // The held peaks of the chunk that runs next.
    PeakHold detector = peak;
    float held[kChunk];
    for (int i = 0; i < std::min (kChunk, numSamples); ++i)
        held[i] = detector.process (linkedMagnitude<NumChannels> (left, right, i));

    for (int start = 0; start < numSamples; start += kChunk)
    {
        const int n = std::min (kChunk, numSamples - start);
        float gains[kChunk];

        // The recurrences run sample by sample; the level and gain
        // conversions between them run over the whole chunk and vectorise.
        float stage[kChunk];
        for (int i = 0; i < n; ++i)
            stage[i] = Math::levelDb (held[i]) + 25.11f;
        companion.before (start, n);
        // The detector's peak hold, a chain of its own too, runs a chunk
        // ahead; a chunk after a short one there is not.
        const int ahead = std::max (0, std::min (kChunk, numSamples - start - kChunk));
        float* const aheadLeft = left + std::min (numSamples, start + kChunk);
        float* const aheadRight = NumChannels == 2 ? right + std::min (numSamples, start + kChunk) : nullptr;
        // Only the last chunk is short, so the chunks due are at least n long.
        auto body = [&](int i) __attribute__ ((always_inline))
        {
            // A knee 4 dB wide whose slope 2 + 1.5*(1 - e), e = e^(-max(over, 0)/10),
            // multiplies the knee's quadratic (over + 2)^2 / 8 or, above it, over:
            // the reduction is base + scale*e with base 3.5 and scale -1.5 times
            // that, and the followers' steps go after e with one multiply-add each.
            const float over = stage[i] - totalGr;
            const float shape = kneeShape (over, 4.0f);
            const float e = Math::expOfMinusTenth (std::max (over, 0.0f));
            const float base = 3.5f * shape, scale = -1.5f * shape;
            const float target = base + scale * e;

            fastGr = fast.stepTowardsSum (target > fastGr, fastGr, base, scale, e);
            // Half the slow stage, which is what the total uses: halving is exact in
            // float, so it costs one multiply-add after the fast stage instead of two steps.
            const bool slowRising = fastGr > slowGr;
            const float halfSlow = slow.halfStep (slowRising, slowGr, fastGr);
            slowGr = slow.step (slowRising, slowGr, fastGr);
            // std::max (halfSlow, fastGr) as a branch rather than a maximum:
            // the stage that leads changes seldom, so the prediction lets the
            // next sample's chain start from the fast stage without waiting
            // for the half slow stage's multiply-add. The empty statement
            // keeps GCC from turning the branch back into a maximum.
            if (halfSlow < fastGr)
                totalGr = fastGr;
            else
            {
                totalGr = halfSlow;
#if defined(__SSE2__)
                asm("" : "+v"(totalGr));
#endif
            }
            largest = std::max (largest, totalGr);
            stage[i] = totalGr;

            if (i < sagDue.n)
                sagStep (i);
            if (i < filtersDue.n)
                filterStep (i);
            if (i < ahead)
                held[i] = detector.process (linkedMagnitude<NumChannels> (aheadLeft, aheadRight, i));
        };
        companion.runSteps (0, n, body);
        // The rest of the chunks due after a short chunk, both in one loop.
        for (int i = n; i < std::max (sagDue.n, filtersDue.n); ++i)
        {
            if (i < sagDue.n)
                sagStep (i);
            if (i < filtersDue.n)
                filterStep (i);
        }

        shapeSag<NumChannels> (sagDue, low, harmonic);
        for (int i = 0; i < n; ++i)
            gains[i] = Math::dbToGain (-stage[i]);
        gain = gains[n - 1];
        shapeChannels<NumChannels> (left + start, io1 + start, n, [&] (float x, int i) { return x * gains[i]; });
        filtersDue = sagDue;
        sagDue = {left + start, io1 + start, n};
        companion.after (start, n);
    }
    // The chunks due by value: taken by reference, their addresses would
    // keep them in memory through the loop. In the AVX-512 build the filters
    // go out of line as a copy, for the same reason: its 32 registers then
    // hold more of their memories through the loop. The 16-register builds
    // spill them either way, and there the copy measured no faster.
    if constexpr (kManyRegisters<Math>)
    {
        auto last = lanes;
        runOutOfLine ([&last, &low, sagDue, filtersDue, h = harmonic]
                      { finishFilters<NumChannels> (last, low, sagDue, filtersDue, h); });
        storeLanes<NumChannels> (last, channels);
    }
    else
    {
        runOutOfLine ([&lanes, &low, sagDue, filtersDue, h = harmonic]
                      { finishFilters<NumChannels> (lanes, low, sagDue, filtersDue, h); });
        storeLanes<NumChannels> (lanes, channels);
    }

    peak = detector;
    grFast = fastGr;
    grSlow = slowGr;
    grTotal = totalGr;
    return largest;
}

template class LinkedModel<LA2ACompressor>;
// The 1176's recurrence is short and LA2A's is long: inside LA2A's loop
// the 1176's chain runs in the idle units beside it.
template void LinkedModel<LA2ACompressor>::processTogether (Spanky1176Compressor&, juce::AudioBuffer<float>&,
                                                            juce::AudioBuffer<float>&);

} // namespace kestrune
