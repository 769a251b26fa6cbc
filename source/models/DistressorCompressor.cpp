#include "models/DistressorCompressor.h"

#include "models/FilterDesign.h"
#include "models/MathPolicy.h"
#include "models/Saturation.h"
#include "models/TimeConstants.h"
#include "models/simd/LinkedBlock.h"
#include "models/simd/StereoFrame.h"

#include <algorithm>
#include <cmath>

namespace kestrune
{

void DistressorCompressor::prepare (double newSampleRate, int)
{
    sampleRate = newSampleRate;
    setTimeMultipliers (1.0f, 1.0f);
    harmonic = 0.18f;
    for (auto& c : channels)
    {
        c.detectorHighPass = designOnePoleHighPass (sampleRate, 100.0);
        c.dcBlocker.prepare (sampleRate);
        c.peaking = designPeaking (sampleRate, 2300.0, 0.8, 0.9);
    }
    reset();
}

void DistressorCompressor::setTimeMultipliers (float attackMult, float releaseMult)
{
    const double a = static_cast<double> (attackMult), r = static_cast<double> (releaseMult);
    attackCoeff = guardedTimeCoeff (sampleRate, 0.05 * a);
    releaseCoeff = timeCoeff (sampleRate, 80.0 * r);
    gainSmoothCoeff = timeCoeff (sampleRate, 0.5 * r);
}

void DistressorCompressor::clearState() noexcept
{
    env = 0.0f;
    gain = 1.0f;
    for (auto& c : channels)
    {
        c.detectorHighPass.clear();
        c.dcBlocker.reset();
        c.peaking.clear();
    }
}

template <typename Math, int NumChannels>
float DistressorCompressor::run (float* __restrict left, float* __restrict right, int numSamples) noexcept
{
    float largest = 0.0f;
    const Follower envelope (attackCoeff, releaseCoeff);
    float* const io1 = secondLane<NumChannels> (left, right);
    auto lanes = loadLanes (channels);
    auto& highPass = lanes.detectorHighPass;
    auto& dcBlocker = lanes.dcBlocker;
    auto& peaking = lanes.peaking;
    const auto filters = [&] (StereoFrame v) { return peaking.process (dcBlocker.process (v)); };
    PendingFrames pending{left, io1, 0};
    for (int start = 0; start < numSamples; start += kChunk)
    {
        const int n = std::min (kChunk, numSamples - start);
        float gains[kChunk], clips[kChunk];

        // The recurrences run sample by sample; the level and gain
        // conversions between them run over the whole chunk and vectorise.
        float stage[kChunk], highL[kChunk], highR[kChunk];
        // Only the detector hears the high-passed signal.
        stepAlongside<NumChannels> (
            n,
            [&] (int i)
            {
                storeFrame<2> (highPass.process (loadFrame (left + start + i, io1 + start + i)), highL + i, highR + i);
                const float x = linkedMagnitude<NumChannels> (highL, highR, i);
                stage[i] = env = envelope.step (x > env, env, x);
            },
            pending, filters);
        // Hard knee, 20:1; below the threshold the curve exceeds 1 and the gain is 1.
        for (int i = 0; i < n; ++i)
            stage[i] = std::min (1.0f, Math::dbToGain (-0.95f * (Math::levelDb (stage[i]) + 25.13f)));
        for (int i = 0; i < n; ++i)
            gains[i] = gain = gainSmoothCoeff * gain + (1.0f - gainSmoothCoeff) * stage[i];
        for (int i = 0; i < n; ++i)
        {
            stage[i] = Math::reductionDb (gains[i]);
            const float l = left[start + i] * gains[i], r = NumChannels == 2 ? right[start + i] * gains[i] : 0.0f;
            clips[i] = linkedClipFactor<Math::softClipFactor> (2.5f, l, r);
        }
        for (int i = 0; i < n; ++i)
            largest = std::max (largest, stage[i]);

        // The shaper has no memory and runs over the chunk; the blocker and
        // the filter step both channels together, alongside the next chunk.
        shapeChannels<NumChannels> (left + start, io1 + start, n,
                                    [&] (float x, int i) { return evenHarmonic (x * gains[i] * clips[i], harmonic); });
        pending = {left + start, io1 + start, n};
    }
    stepFrames<NumChannels> (pending.left, pending.right, pending.left, pending.right, pending.n, filters);
    storeLanes<NumChannels> (lanes, channels);
    return largest;
}

template class LinkedModel<DistressorCompressor>;

} // namespace kestrune
