#pragma once

#include "models/LA4Compressor.h"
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

// LA4Compressor's loop, one chunk in three steps: the two envelopes one
// sample at a time, beside the filters of the chunk before; then the level,
// knee and gain conversions over the chunk, the gain smoother's and the
// memory's recurrences, the gains and the shaper (see runChunks). In a host's
// long loop the envelopes and the filters run beside the host's chain.
template <typename Math, int NumChannels>
struct LA4Compressor::Steps
{
    using Model = LA4Compressor;

    KESTRUNE_LOOP_INLINE Steps (Model& m, float* l, float* r) noexcept :
        model (m), left (l), right (r), io1 (secondLane<NumChannels> (l, r)),
        fast (m.attackFastCoeff, m.releaseFastCoeff), slow (m.attackSlowCoeff, m.releaseSlowCoeff),
        lanes (loadLanes (m.channels)), envFast (m.envFast), envSlow (m.envSlow)
    {
    }

    KESTRUNE_LOOP_INLINE void before (int start, int) noexcept
    {
        chunkLeft = left + start;
        chunkRight = NumChannels == 2 ? right + start : left + start;
    }

    KESTRUNE_LOOP_INLINE void step (int i) noexcept
    {
        const float x = linkedMagnitude<NumChannels> (chunkLeft, chunkRight, i);
        envFast = fast.step (x > envFast, envFast, x);
        envSlow = slow.step (x > envSlow, envSlow, x);
        stage[i] = 0.6f * envFast + 0.4f * envSlow;
        if (i < pending.n)
            filterPending (i);
    }

    KESTRUNE_LOOP_INLINE void after (int start, int n) noexcept
    {
        for (int i = n; i < pending.n; ++i)
            filterPending (i);

        // The conversions between the recurrences run over the whole chunk
        // and vectorise.
        float gains[kChunk], harmonics[kChunk];
        for (int i = 0; i < n; ++i)
            stage[i] = Math::levelDb (stage[i]) + 24.85f;
        for (int i = 0; i < n; ++i)
            stage[i] = -softKnee (stage[i], 10.0f, 0.71428573f);
        for (int i = 0; i < n; ++i)
            stage[i] = Math::dbToGain (stage[i]);
        float smoothed = model.gainSmooth;
        const float smoothKeep = model.gainSmoothCoeff, smoothRest = 1.0f - model.gainSmoothCoeff;
        for (int i = 0; i < n; ++i)
            stage[i] = smoothed = smoothKeep * smoothed + smoothRest * stage[i];
        model.gainSmooth = smoothed;
        for (int i = 0; i < n; ++i)
            stage[i] = Math::reductionDb (stage[i]);
        const Follower memory (model.memoryUpCoeff, model.memoryDownCoeff);
        float memoryDb = model.grMemory;
        for (int i = 0; i < n; ++i)
        {
            const float gi = stage[i];
            memoryDb = memory.step (gi > memoryDb, memoryDb, gi);
            stage[i] = std::max (0.4f * memoryDb, gi);
            largest = std::max (largest, stage[i]);
        }
        model.grMemory = memoryDb;
        for (int i = 0; i < n; ++i)
        {
            gains[i] = Math::dbToGain (-stage[i]);
            harmonics[i] = 0.006f * stage[i] + 0.09f;
        }
        model.harmonic = harmonics[n - 1];

        // The shaper has no memory and runs over the chunk; the blocker and
        // the filters step both channels together, beside the next chunk.
        shapeChannels<NumChannels> (left + start, io1 + start, n,
                                    [&] (float x, int i) { return evenHarmonic (x * gains[i], harmonics[i]); });
        pending = {left + start, io1 + start, n};
    }

    // The loop's largest reduction in dB; the state goes back to the model.
    KESTRUNE_LOOP_INLINE float finish() noexcept
    {
        stepFrames<NumChannels> (pending.left, pending.right, pending.left, pending.right, pending.n,
                                 [&] (StereoFrame v) { return filters (v); });
        model.envFast = envFast;
        model.envSlow = envSlow;
        storeLanes<NumChannels> (lanes, model.channels);
        return largest;
    }

    static constexpr int kChunk = Model::kChunk;

    KESTRUNE_LOOP_INLINE StereoFrame filters (StereoFrame v) noexcept
    {
        return lanes.highShelf.process (lanes.peaking.process (lanes.dcBlocker.process (v)));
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
    const Follower fast, slow;
    Channel<StereoFrame> lanes;
    float envFast, envSlow;
    float largest = 0.0f;
    const float* chunkLeft = nullptr;
    const float* chunkRight = nullptr;
    PendingFrames pending{nullptr, nullptr, 0};
    float stage[kChunk];
};

} // namespace kestrune
