#pragma once

#include "models/MathPolicy.h"
#include "models/Saturation.h"
#include "models/TimeConstants.h"
#include "models/VSC3Compressor.h"
#include "models/simd/LinkedBlock.h"
#include "models/simd/StereoFrame.h"

#include <algorithm>

namespace kestrune
{

// VSC3Compressor's loop, one chunk in three steps: the mean square and the
// knee's gain, then the gain follower one sample at a time, then the
// reductions, the clipper and the filter over the chunk (see runChunks).
template <typename Math, int NumChannels>
struct VSC3Compressor::Steps
{
    using Model = VSC3Compressor;

    KESTRUNE_LOOP_INLINE Steps (Model& m, float* l, float* r) noexcept :
        model (m), left (l), right (r), io1 (secondLane<NumChannels> (l, r)), follower (m.attackCoeff, m.releaseCoeff),
        lanes (loadLanes (m.channels)), gain (m.gain)
    {
    }

    KESTRUNE_LOOP_INLINE void before (int start, int n) noexcept
    {
        const float meanSquareKeep = 1.0f - model.meanSquareCoeff;
        float mean = model.meanSquare;
        for (int i = 0; i < n; ++i)
        {
            const float l = left[start + i], r = NumChannels == 2 ? right[start + i] : 0.0f;
            // ms + c*(p - ms) as (1 - c)*ms + c*p: one multiply and one add
            // from one mean square to the next instead of three steps.
            mean = meanSquareKeep * mean + model.meanSquareCoeff * std::max (l * l, r * r);
            stage[i] = mean;
        }
        model.meanSquare = mean;
        // 20*log10(sqrt(max(1e-30, ms))) without the root: 10*log10(max(1e-30, ms)).
        // Hard knee, 4:1; below the threshold the curve exceeds 1 and the gain is 1.
        for (int i = 0; i < n; ++i)
            stage[i] = std::min (1.0f, Math::dbToGain (-0.75f * (0.5f * Math::levelDb (stage[i]) + 28.3f)));
    }

    KESTRUNE_LOOP_INLINE void step (int i) noexcept
    {
        gains[i] = gain = follower.step (gain > stage[i], gain, stage[i]);
    }

    KESTRUNE_LOOP_INLINE void after (int start, int n) noexcept
    {
        float clips[kChunk];
        for (int i = 0; i < n; ++i)
        {
            stage[i] = Math::reductionDb (gains[i]);
            const float l = left[start + i] * gains[i], r = NumChannels == 2 ? right[start + i] * gains[i] : 0.0f;
            clips[i] = linkedClipFactor<Math::softClipFactor> (0.12f * stage[i] + 0.6f, l, r);
        }
        for (int i = 0; i < n; ++i)
            largest = std::max (largest, stage[i]);

        // The filter's memory is copied into a local for the chunk, where it
        // stays in registers, and back after it.
        Channel<StereoFrame> chunkLanes = lanes;
        auto& filter = chunkLanes.peaking;
        shapeChannels<NumChannels> (left + start, io1 + start, n,
                                    [&] (float x, int i) { return x * gains[i] * clips[i]; });
        stepFrames<NumChannels> (left + start, io1 + start, left + start, io1 + start, n,
                                 [&] (StereoFrame v) { return filter.process (v); });
        lanes = chunkLanes;
    }

    // The loop's largest reduction in dB; the state goes back to the model.
    KESTRUNE_LOOP_INLINE float finish() noexcept
    {
        model.gain = gain;
        storeLanes<NumChannels> (lanes, model.channels);
        return largest;
    }

    static constexpr int kChunk = Model::kChunk;

    Model& model;
    float* __restrict const left;
    float* __restrict const right;
    float* __restrict const io1;
    const Follower follower;
    Channel<StereoFrame> lanes;
    float gain;
    float largest = 0.0f;
    float stage[kChunk], gains[kChunk];
};

} // namespace kestrune
