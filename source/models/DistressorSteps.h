#pragma once

#include "models/DistressorCompressor.h"
#include "models/MathPolicy.h"
#include "models/Saturation.h"
#include "models/TimeConstants.h"
#include "models/simd/LinkedBlock.h"
#include "models/simd/StereoFrame.h"

#include <algorithm>

namespace kestrune
{

// DistressorCompressor's loop, one chunk in three steps: the detector's
// high-pass and envelope one sample at a time, beside the filters of the
// chunk before; then the knee, the gain smoother, the clip and the shaper
// over the chunk (see runChunks). In a host's long loop the detector and the
// filters run beside the host's chain.
template <typename Math, int NumChannels>
struct DistressorCompressor::Steps
{
    using Model = DistressorCompressor;

    KESTRUNE_LOOP_INLINE Steps (Model& m, float* l, float* r) noexcept :
        model (m), left (l), right (r), io1 (secondLane<NumChannels> (l, r)), envelope (m.attackCoeff, m.releaseCoeff),
        lanes (loadLanes (m.channels)), env (m.env)
    {
    }

    KESTRUNE_LOOP_INLINE void before (int start, int) noexcept
    {
        chunkLeft = left + start;
        chunkRight = io1 + start;
    }

    KESTRUNE_LOOP_INLINE void step (int i) noexcept
    {
        // Only the detector hears the high-passed signal.
        const float x =
            linkedMagnitude<NumChannels> (lanes.detectorHighPass.process (loadFrame (chunkLeft + i, chunkRight + i)));
        stage[i] = env = envelope.step (x > env, env, x);
        if (i < pending.n)
            filterPending (i);
    }

    KESTRUNE_LOOP_INLINE void after (int start, int n) noexcept
    {
        for (int i = n; i < pending.n; ++i)
            filterPending (i);

        // The conversions run over the whole chunk and vectorise.
        float gains[kChunk], clips[kChunk];
        // Hard knee, 20:1; below the threshold the curve exceeds 1 and the gain is 1.
        for (int i = 0; i < n; ++i)
            stage[i] = std::min (1.0f, Math::dbToGain (-0.95f * (Math::levelDb (stage[i]) + 25.13f)));
        float smoothed = model.gain;
        const float keep = model.gainSmoothCoeff, rest = 1.0f - model.gainSmoothCoeff;
        for (int i = 0; i < n; ++i)
            gains[i] = smoothed = keep * smoothed + rest * stage[i];
        model.gain = smoothed;
        for (int i = 0; i < n; ++i)
        {
            stage[i] = Math::reductionDb (gains[i]);
            const float l = left[start + i] * gains[i], r = NumChannels == 2 ? right[start + i] * gains[i] : 0.0f;
            clips[i] = linkedClipFactor<Math::softClipFactor> (2.5f, l, r);
        }
        for (int i = 0; i < n; ++i)
            largest = std::max (largest, stage[i]);

        // The shaper has no memory and runs over the chunk; the blocker and
        // the filter step both channels together, beside the next chunk.
        const float evenAmount = model.harmonic;
        shapeChannels<NumChannels> (left + start, io1 + start, n,
                                    [&] (float x, int i)
                                    { return evenHarmonic (x * gains[i] * clips[i], evenAmount); });
        pending = {left + start, io1 + start, n};
    }

    // The loop's largest reduction in dB; the state goes back to the model.
    KESTRUNE_LOOP_INLINE float finish() noexcept
    {
        stepFrames<NumChannels> (pending.left, pending.right, pending.left, pending.right, pending.n,
                                 [&] (StereoFrame v) { return filters (v); });
        model.env = env;
        storeLanes<NumChannels> (lanes, model.channels);
        return largest;
    }

    static constexpr int kChunk = Model::kChunk;

    KESTRUNE_LOOP_INLINE StereoFrame filters (StereoFrame v) noexcept
    {
        return lanes.peaking.process (lanes.dcBlocker.process (v));
    }

    KESTRUNE_LOOP_INLINE void filterPending (int i) noexcept
    {
        storeFrame<NumChannels> (filters (loadFrame (pending.left + i, pending.right + i)), pending.left + i,
                                 pending.right + i);
    }

    Model& model;
    float* __restrict const left;
    float* __restrict const right;
    float* __restrict const io1;
    const Follower envelope;
    Channel<StereoFrame> lanes;
    float env;
    float largest = 0.0f;
    const float* chunkLeft = nullptr;
    const float* chunkRight = nullptr;
    PendingFrames pending{nullptr, nullptr, 0};
    float stage[kChunk];
};

} // namespace kestrune
