#include "models/VSC3Compressor.h"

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

void VSC3Compressor::prepare (double newSampleRate, int)
{
    sampleRate = newSampleRate;
    attackCoeff = static_cast<float> (std::exp (-1.0 / (0.0001 * sampleRate)));
    releaseCoeff = static_cast<float> (std::exp (-1.0 / (0.1 * sampleRate)));
    meanSquareCoeff = static_cast<float> (1.0 - std::exp (-1.0 / (0.01 * sampleRate)));
    for (auto& c : channels)
        c.peaking = designPeaking (sampleRate, 4200.0, 0.7, 2.0);
    reset();
}

void VSC3Compressor::setTimeMultipliers (float attackMult, float releaseMult)
{
    const double a = static_cast<double> (attackMult), r = static_cast<double> (releaseMult);
    attackCoeff = guardedTimeCoeff (sampleRate, 0.1 * a);
    releaseCoeff = timeCoeff (sampleRate, 100.0 * r);
    // An instant mean-square time gives 1: the detector follows p at once.
    meanSquareCoeff = 1.0f - guardedTimeCoeff (sampleRate, 10.0 * a);
}

void VSC3Compressor::clearState() noexcept
{
    meanSquare = 0.0f;
    gain = 1.0f;
    for (auto& c : channels)
        c.peaking.clear();
}

template <typename Math, int NumChannels>
float VSC3Compressor::run (float* __restrict left, float* __restrict right, int numSamples) noexcept
{
    float largest = 0.0f;
    const Follower follower (attackCoeff, releaseCoeff);
    float* const io1 = secondLane<NumChannels> (left, right);
    const float meanSquareKeep = 1.0f - meanSquareCoeff;
    auto lanes = loadLanes (channels);
    auto& filter = lanes.peaking;
    for (int start = 0; start < numSamples; start += kChunk)
    {
        const int n = std::min (kChunk, numSamples - start);
        float gains[kChunk], clips[kChunk];

        // The recurrences run sample by sample; the level and gain
        // conversions between them run over the whole chunk and vectorise.
        float stage[kChunk];
        for (int i = 0; i < n; ++i)
        {
            const float l = left[start + i], r = NumChannels == 2 ? right[start + i] : 0.0f;
            // ms + c*(p - ms) as (1 - c)*ms + c*p: one multiply and one add
            // from one mean square to the next instead of three steps.
            meanSquare = meanSquareKeep * meanSquare + meanSquareCoeff * std::max (l * l, r * r);
            stage[i] = meanSquare;
        }
        // 20*log10(sqrt(max(1e-30, ms))) without the root: 10*log10(max(1e-30, ms)).
        // Hard knee, 4:1; below the threshold the curve exceeds 1 and the gain is 1.
        for (int i = 0; i < n; ++i)
            stage[i] = std::min (1.0f, Math::dbToGain (-0.75f * (0.5f * Math::levelDb (stage[i]) + 28.3f)));
        for (int i = 0; i < n; ++i)
        {
            gains[i] = gain = follower.step (gain > stage[i], gain, stage[i]);
        }
        for (int i = 0; i < n; ++i)
        {
            stage[i] = Math::reductionDb (gains[i]);
            const float l = left[start + i] * gains[i], r = NumChannels == 2 ? right[start + i] * gains[i] : 0.0f;
            clips[i] = linkedClipFactor<Math::softClipFactor> (0.12f * stage[i] + 0.6f, l, r);
        }
        for (int i = 0; i < n; ++i)
            largest = std::max (largest, stage[i]);

        shapeChannels<NumChannels> (left + start, io1 + start, n,
                                    [&] (float x, int i) { return x * gains[i] * clips[i]; });
        stepFrames<NumChannels> (left + start, io1 + start, left + start, io1 + start, n,
                                 [&] (StereoFrame v) { return filter.process (v); });
    }
    storeLanes<NumChannels> (lanes, channels);
    return largest;
}

template class LinkedModel<VSC3Compressor>;

} // namespace kestrune
