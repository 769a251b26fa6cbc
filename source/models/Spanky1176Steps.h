#pragma once

#include "models/MathPolicy.h"
#include "models/Saturation.h"
#include "models/SoftKnee.h"
#include "models/Spanky1176Compressor.h"
#include "models/TimeConstants.h"
#include "models/simd/LinkedBlock.h"
#include "models/simd/StereoFrame.h"

#include <algorithm>

namespace kestrune
{

// Spanky1176Compressor's loop, one chunk in three steps: the held levels,
// then the reduction's recurrence one sample at a time, then the gains,
// the shaper and the filters over the chunk (see runChunks). The detector's
// peak hold, a chain of its own, reads only the input, which nothing has
// touched yet past the chunk: so each chunk's held peaks are taken beside
// the reduction of the chunk before, and only the first chunk's alone.
template <typename Math, int NumChannels>
struct Spanky1176Compressor::Steps
{
    using Model = Spanky1176Compressor;

    KESTRUNE_LOOP_INLINE Steps (Model& m, float* l, float* r, int numSamples) noexcept :
        model (m), left (l), right (r), io1 (secondLane<NumChannels> (l, r)), reduction (m.attackCoeff, m.releaseCoeff),
        lanes (loadLanes (m.channels)), detector (m.peak), grDb (m.grDb), total (numSamples)
    {
    }

    KESTRUNE_LOOP_INLINE void before (int start, int n) noexcept
    {
        if (start == 0)
            for (int i = 0; i < n; ++i)
                held[i] = detector.process (linkedMagnitude<NumChannels> (left, right, i));
        for (int i = 0; i < n; ++i)
            stage[i] = Math::levelDb (held[i]) + 25.07f;
        // Only the last chunk is short, and none follows it.
        ahead = {left + start + n, NumChannels == 2 ? right + start + n : nullptr,
                 std::min (kChunk, total - (start + n))};
    }

    KESTRUNE_LOOP_INLINE void step (int i) noexcept
    {
        // The 0.5 dB knee at 11 dB per dB, with the step folded after it.
        const float shape = kneeShape (stage[i] - grDb, 0.5f);
        const float target = 11.0f * shape;
        grDb = reduction.stepTowardsSum (target > grDb, grDb, 0.0f, 11.0f, shape);
        stage[i] = grDb;
        largest = std::max (largest, grDb);

        // The chunk before's filters, beside the recurrence (see after).
        if (i < filtersDue.n)
            filterStep (i);
        if (i < ahead.n)
            held[i] = detector.process (linkedMagnitude<NumChannels> (ahead.left, ahead.right, i));
    }

    KESTRUNE_LOOP_INLINE void after (int start, int n) noexcept
    {
        float gains[kChunk], clips[kChunk], harmonics[kChunk];
        for (int i = 0; i < n; ++i)
        {
            const float g = Math::dbToGain (-stage[i]);
            const float l = left[start + i] * g, r = NumChannels == 2 ? right[start + i] * g : 0.0f;
            gains[i] = g;
            clips[i] = linkedClipFactor<Math::softClipFactor> (0.2f * stage[i] + 1.5f, l, r);
            harmonics[i] = 0.01f * stage[i] + 0.06f;
        }
        model.gain = gains[n - 1];
        model.harmonic = harmonics[n - 1];

        // The shaper has no memory and runs over the chunk. The blocker and
        // the filter, which step both channels together, run a chunk behind,
        // inside the next chunk's recurrence, whose chain leaves the units
        // idle between its steps; only the last chunk is short, so the chunk
        // due is at least n long, and its rest steps here.
        for (int i = n; i < filtersDue.n; ++i)
            filterStep (i);
        shapeChannels<NumChannels> (left + start, io1 + start, n,
                                    [&] (float x, int i)
                                    { return evenHarmonic (x * gains[i] * clips[i], harmonics[i]); });
        filtersDue = {left + start, io1 + start, n};
    }

    // The loop's largest reduction in dB; the state goes back to the model.
    KESTRUNE_LOOP_INLINE float finish() noexcept
    {
        for (int i = 0; i < filtersDue.n; ++i)
            filterStep (i);
        model.grDb = grDb;
        model.peak = detector;
        storeLanes<NumChannels> (lanes, model.channels);
        return largest;
    }

    KESTRUNE_LOOP_INLINE void filterStep (int i) noexcept
    {
        storeFrame<NumChannels> (
            lanes.peaking.process (lanes.dcBlocker.process (loadFrame (filtersDue.left + i, filtersDue.right + i))),
            filtersDue.left + i, filtersDue.right + i);
    }

    static constexpr int kChunk = Model::kChunk;

    Model& model;
    float* __restrict const left;
    float* __restrict const right;
    float* __restrict const io1;
    const Follower reduction;
    Channel<StereoFrame> lanes;
    PeakHold detector;
    float grDb;
    const int total;
    float largest = 0.0f;
    float stage[kChunk], held[kChunk];
    PendingFrames filtersDue{nullptr, nullptr, 0};
    // The chunk whose peaks the steps hold.
    PendingFrames ahead{nullptr, nullptr, 0};
};

} // namespace kestrune
