#include "models/Spanky1176Compressor.h"

#include "models/FilterDesign.h"
#include "models/MathPolicy.h"
#include "models/Saturation.h"
#include "models/SoftKnee.h"
#include "models/TimeConstants.h"
#include "models/simd/LinkedBlock.h"
#include "models/simd/StereoFrame.h"

#include <algorithm>
#include <cmath>

namespace kestrune
{

void Spanky1176Compressor::prepare (double newSampleRate, int)
{
    sampleRate = newSampleRate;
    setTimeMultipliers (1.0f, 1.0f);
    peak.prepare (sampleRate);
    harmonic = 0.06f;
    for (auto& c : channels)
    {
        c.dcBlocker.prepare (sampleRate);
        c.peaking = designPeaking (sampleRate, 3000.0, 1.5, 0.6);
    }
    reset();
}

void Spanky1176Compressor::setTimeMultipliers (float attackMult, float releaseMult)
{
    const double a = static_cast<double> (attackMult), r = static_cast<double> (releaseMult);
    attackCoeff = std::max (0.925f, guardedTimeCoeff (sampleRate, 2.91 * a));
    releaseCoeff = timeCoeff (sampleRate, 60.0 * r);
}

void Spanky1176Compressor::clearState() noexcept
{
    peak.reset();
    grDb = 0.0f;
    gain = 1.0f;
    for (auto& c : channels)
    {
        c.dcBlocker.reset();
        c.peaking.clear();
    }
}

template <typename Math, int NumChannels>
float Spanky1176Compressor::run (float* __restrict left, float* __restrict right, int numSamples) noexcept
{
    float largest = 0.0f;
    const Follower reduction (attackCoeff, releaseCoeff);
    float* const io1 = secondLane<NumChannels> (left, right);
    auto lanes = loadLanes (channels);
    auto& dcBlocker = lanes.dcBlocker;
    auto& peaking = lanes.peaking;
    for (int start = 0; start < numSamples; start += kChunk)
    {
        const int n = std::min (kChunk, numSamples - start);
        float gains[kChunk], clips[kChunk], harmonics[kChunk];

        // The recurrences run sample by sample; the level and gain
        // conversions between them run over the whole chunk and vectorise.
        float stage[kChunk];
        heldLevelsDb<Math, NumChannels> (peak, left + start, NumChannels == 2 ? right + start : nullptr, n, 25.07f,
                                         stage);
        for (int i = 0; i < n; ++i)
        {
            // The 0.5 dB knee at 11 dB per dB, with the step folded after it.
            const float shape = kneeShape (stage[i] - grDb, 0.5f);
            const float target = 11.0f * shape;
            grDb = reduction.stepTowardsSum (target > grDb, grDb, 0.0f, 11.0f, shape);
            stage[i] = grDb;
            largest = std::max (largest, grDb);
        }
        for (int i = 0; i < n; ++i)
        {
            const float g = Math::dbToGain (-stage[i]);
            const float l = left[start + i] * g, r = NumChannels == 2 ? right[start + i] * g : 0.0f;
            gains[i] = g;
            clips[i] = linkedClipFactor<Math::softClipFactor> (0.2f * stage[i] + 1.5f, l, r);
            harmonics[i] = 0.01f * stage[i] + 0.06f;
        }
        gain = gains[n - 1];
        harmonic = harmonics[n - 1];

        // The shaper has no memory and runs over the chunk; the blocker and
        // the filter step both channels together.
        shapeChannels<NumChannels> (left + start, io1 + start, n,
                                    [&] (float x, int i)
                                    { return evenHarmonic (x * gains[i] * clips[i], harmonics[i]); });
        stepFrames<NumChannels> (left + start, io1 + start, left + start, io1 + start, n,
                                 [&] (StereoFrame v) { return peaking.process (dcBlocker.process (v)); });
    }
    storeLanes<NumChannels> (lanes, channels);
    return largest;
}

template class LinkedModel<Spanky1176Compressor>;

} // namespace kestrune
