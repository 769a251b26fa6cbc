#pragma once

#include "models/MathPolicy.h"
#include "models/Saturation.h"
#include "models/SoftKnee.h"
#include "models/Spanky1176Compressor.h"
#include "models/TimeConstants.h"
#include "models/simd/LinkedBlock.h"
#include "models/simd/OutOfLine.h"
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

    // The reduction, the chunk before's filters and the next chunk's held
    // peaks, on the state of s: the steps' own, or a StepLoop's copies.
    template <typename State>
    KESTRUNE_LOOP_INLINE static void stepOn (State& s, BasicDcBlocker<StereoFrame>& dcBlocker,
                                             BasicBiquad<StereoFrame>& peaking, int i) noexcept
    {
        // The 0.5 dB knee at 11 dB per dB, with the step folded after it.
        const float shape = kneeShape (s.stage[i] - s.grDb, 0.5f);
        const float target = 11.0f * shape;
        s.grDb = s.reduction.stepTowardsSum (target > s.grDb, s.grDb, 0.0f, 11.0f, shape);
        s.stage[i] = s.grDb;
        s.largest = std::max (s.largest, s.grDb);

        // The chunk before's filters, beside the recurrence (see after).
        if (i < s.filtersDue.n)
            storeFrame<NumChannels> (
                peaking.process (dcBlocker.process (loadFrame (s.filtersDue.left + i, s.filtersDue.right + i))),
                s.filtersDue.left + i, s.filtersDue.right + i);
        if (i < s.ahead.n)
            s.held[i] = s.detector.process (linkedMagnitude<NumChannels> (s.ahead.left, s.ahead.right, i));
    }

    // Run alone (see Spanky1176Compressor::run), the steps work on their own
    // members.
    KESTRUNE_LOOP_INLINE void step (int i) noexcept { stepOn (*this, lanes.dcBlocker, lanes.peaking, i); }

    // The steps as a host's loop runs them (see GuestSteps::runSteps): on
    // copies, which stay in registers through the host's loop, where the
    // members, which share an object with the chunk's arrays, would go to
    // memory every sample.
    struct StepLoop
    {
        KESTRUNE_LOOP_INLINE void operator() (int i) noexcept { stepOn (*this, dcBlocker, peaking, i); }
        KESTRUNE_LOOP_INLINE void done() noexcept
        {
            steps.grDb = grDb;
            steps.largest = largest;
            steps.lanes.dcBlocker = dcBlocker;
            steps.lanes.peaking = peaking;
            steps.detector = detector;
        }

        Steps& steps;
        const Follower reduction;
        float grDb, largest;
        BasicDcBlocker<StereoFrame> dcBlocker;
        BasicBiquad<StereoFrame> peaking;
        PeakHold detector;
        float* const stage;
        float* const held;
        const PendingFrames filtersDue, ahead;
    };

    KESTRUNE_LOOP_INLINE StepLoop stepLoop() noexcept
    {
        return StepLoop{*this, reduction, grDb,       largest, lanes.dcBlocker, lanes.peaking, detector,
                        stage, held,      filtersDue, ahead};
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
        if (filtersDue.n > 0)
            runOutOfLine ([&] { stepFilters (lanes, filtersDue); });
        model.grDb = grDb;
        model.peak = detector;
        storeLanes<NumChannels> (lanes, model.channels);
        return largest;
    }

    // The last chunk's filters, alone after the loop (see runOutOfLine).
    KESTRUNE_LOOP_INLINE static void stepFilters (Channel<StereoFrame>& filters, const PendingFrames due) noexcept
    {
        auto dcBlocker = filters.dcBlocker;
        auto peaking = filters.peaking;
        stepFrames<NumChannels> (due.left, due.right, due.left, due.right, due.n,
                                 [&] (StereoFrame x) { return peaking.process (dcBlocker.process (x)); });
        filters.dcBlocker = dcBlocker;
        filters.peaking = peaking;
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
