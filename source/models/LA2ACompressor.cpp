#include "models/LA2ACompressor.h"

#include "models/FilterDesign.h"
#include "models/MathPolicy.h"
#include "models/Saturation.h"
#include "models/SoftKnee.h"
#include "models/Spanky1176Steps.h"
#include "models/TimeConstants.h"
#include "models/simd/LinkedBlock.h"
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

template <typename Math, int NumChannels, typename Companion>
float LA2ACompressor::run (float* __restrict left, float* __restrict right, int numSamples,
                           Companion&& companion) noexcept
{
    float largest = 0.0f;
    const Follower fast (attackCoeff, releaseCoeff), slow (slowUpCoeff, slowDownCoeff);
    float* const io1 = secondLane<NumChannels> (left, right);
    auto lanes = loadLanes (channels);
    auto& sagLowPass = lanes.sagLowPass;
    auto& dcBlocker = lanes.dcBlocker;
    auto& lowShelf = lanes.lowShelf;
    auto& highShelf = lanes.highShelf;
    for (int start = 0; start < numSamples; start += kChunk)
    {
        const int n = std::min (kChunk, numSamples - start);
        float gains[kChunk];

        // The recurrences run sample by sample; the level and gain
        // conversions between them run over the whole chunk and vectorise.
        float stage[kChunk];
        heldLevelsDb<Math, NumChannels> (peak, left + start, NumChannels == 2 ? right + start : nullptr, n, 25.11f,
                                         stage);
        companion.before (start, n);
        for (int i = 0; i < n; ++i)
        {
            companion.step (i);
            // A knee 4 dB wide whose slope 2 + 1.5*(1 - e), e = e^(-max(over, 0)/10),
            // multiplies the knee's quadratic (over + 2)^2 / 8 or, above it, over:
            // the reduction is base + scale*e with base 3.5 and scale -1.5 times
            // that, and the followers' steps go after e with one multiply-add each.
            const float over = stage[i] - grTotal;
            const float shape = kneeShape (over, 4.0f);
            const float e = Math::expOfMinusTenth (std::max (over, 0.0f));
            const float base = 3.5f * shape, scale = -1.5f * shape;
            const float target = base + scale * e;

            grFast = fast.stepTowardsSum (target > grFast, grFast, base, scale, e);
            // Half the slow stage, which is what the total uses: halving is exact in
            // float, so it costs one multiply-add after grFast instead of two steps.
            const bool slowRising = grFast > grSlow;
            const float halfSlow = slow.halfStep (slowRising, grSlow, grFast);
            grSlow = slow.step (slowRising, grSlow, grFast);
            grTotal = std::max (halfSlow, grFast);
            largest = std::max (largest, grTotal);
            stage[i] = grTotal;
        }
        for (int i = 0; i < n; ++i)
            gains[i] = Math::dbToGain (-stage[i]);
        gain = gains[n - 1];

        // The sag couples the channels: the louder low band sets how much of
        // each channel's low band is taken away.
        float low[2][kChunk], sag[kChunk];
        shapeChannels<NumChannels> (left + start, io1 + start, n, [&] (float x, int i) { return x * gains[i]; });
        stepFrames<NumChannels> (left + start, io1 + start, low[0], low[1], n,
                                 [&] (StereoFrame v) { return sagLowPass.process (v); });
        for (int i = 0; i < n; ++i)
        {
            const float v =
                NumChannels == 2 ? std::max (std::abs (low[0][i]), std::abs (low[1][i])) : std::abs (low[0][i]);
            const float v2 = 1.65f * v * v;
            sag[i] = v2 / (v2 + 1.0f);
        }

        // The shaper has no memory and runs over the chunk; the blocker and
        // the filters step both channels together.
        for (int ch = 0; ch < NumChannels; ++ch)
        {
            float* const io = (ch == 0 ? left : right) + start;
            for (int i = 0; i < n; ++i)
                io[i] = evenHarmonic (io[i] - sag[i] * low[ch][i], harmonic);
        }
        stepFrames<NumChannels> (left + start, io1 + start, left + start, io1 + start, n,
                                 [&] (StereoFrame v)
                                 { return highShelf.process (lowShelf.process (dcBlocker.process (v))); });
        companion.after (start, n);
    }
    storeLanes<NumChannels> (lanes, channels);
    return largest;
}

template class LinkedModel<LA2ACompressor>;
// The 1176's recurrence is short and LA2A's is long: inside LA2A's loop
// the 1176's chain runs in the idle units beside it.
template void LinkedModel<LA2ACompressor>::processTogether (Spanky1176Compressor&, juce::AudioBuffer<float>&,
                                                            juce::AudioBuffer<float>&);

} // namespace kestrune
