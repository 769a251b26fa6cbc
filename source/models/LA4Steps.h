#pragma once

#include "models/LA4Compressor.h"
#include "models/MathPolicy.h"
#include "models/Saturation.h"
#include "models/SoftKnee.h"
#include "models/TimeConstants.h"
#include "models/simd/LinkedBlock.h"
#include "models/simd/PackedBiquadCascade.h"
#include "models/simd/StereoFrame.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace kestrune
{

// LA4Compressor's loop, one chunk in three steps: the two envelopes one
// sample at a time; then, in phases (see AfterPhases), the level, knee and
// gain conversions over the chunk, the gain smoother one sample at a time,
// the reductions over the chunk, the memory one sample at a time, the gains
// and the shaper over the chunk, and the filters one sample at a time (see
// runChunks). In a host's long loop the envelopes run beside the host's
// chain, and each phase's recurrence beside the other guests'. Where the
// build has the registers for it (kManyRegisters), the filters run a chunk
// behind instead, one sample at a time inside the next chunk's envelope
// loop, so in a host's loop beside its chain too, and the last chunk's alone
// at the end; there the blocker and the two filters share one eight-lane
// register (PackedBiquadCascade), so they leave the loop's registers to the
// other chains.
template <typename Math, int NumChannels>
struct LA4Compressor::Steps
{
    using Model = LA4Compressor;

    KESTRUNE_LOOP_INLINE Steps (Model& m, float* l, float* r, int numSamples) noexcept :
        model (m), left (l), right (r), io1 (secondLane<NumChannels> (l, r)), total (numSamples),
        fast (m.attackFastCoeff, m.releaseFastCoeff), slow (m.attackSlowCoeff, m.releaseSlowCoeff),
        memory (m.memoryUpCoeff, m.memoryDownCoeff), lanes (loadLanes (m.channels)), envFast (m.envFast),
        envSlow (m.envSlow), smoothed (m.gainSmooth), memoryDb (m.grMemory), smoothKeep (m.gainSmoothCoeff),
        smoothRest (1.0f - m.gainSmoothCoeff)
    {
        if constexpr (kFiltersBehind)
        {
            const auto& [leftChannel, rightChannel] = m.channels;
            packed.load (0, leftChannel.dcBlocker, rightChannel.dcBlocker);
            packed.load (1, leftChannel.peaking, rightChannel.peaking);
            packed.load (2, leftChannel.highShelf, rightChannel.highShelf);
        }
    }

    KESTRUNE_LOOP_INLINE void before (int start, int) noexcept
    {
        chunkLeft = left + start;
        chunkRight = io1 + start;
    }

    // The blocker and the filters over a chunk in place, both channels
    // together, one sample at a time.
    struct Filters
    {
        KESTRUNE_LOOP_INLINE void operator() (int i) noexcept
        {
            storeFrame<NumChannels> (
                highShelf.process (peaking.process (dcBlocker.process (loadFrame (chunkLeft + i, chunkRight + i)))),
                chunkLeft + i, chunkRight + i);
        }
        KESTRUNE_LOOP_INLINE void done (Channel<StereoFrame>& lanes) const noexcept
        {
            lanes.dcBlocker = dcBlocker;
            lanes.peaking = peaking;
            lanes.highShelf = highShelf;
        }

        BasicDcBlocker<StereoFrame> dcBlocker;
        BasicBiquad<StereoFrame> peaking, highShelf;
        float* const chunkLeft;
        float* const chunkRight;
    };

    // Whether the filters run a chunk behind, beside the envelopes, where the
    // build's registers hold both; else in a phase of their own.
    static constexpr bool kFiltersBehind = kManyRegisters<Math>;

    // The chunk's filters in the envelope loop: the packed chain's due steps
    // where they run behind.
    struct NoFilters
    {
    };
    using LoopFilters = std::conditional_t<kFiltersBehind, PackedBiquadCascade<3>::Steps, NoFilters>;

    // The two envelopes, and beside them the filters over the chunk before
    // (see stepLoop) if they run behind: its shaper is done, and the filters'
    // recursion and the envelopes' are two short chains that overlap.
    struct EnvelopeLoop
    {
        KESTRUNE_LOOP_INLINE void operator() (int i) noexcept
        {
            const float x = linkedMagnitude<NumChannels> (chunkLeft, chunkRight, i);
            envFast = fast.step (x > envFast, envFast, x);
            envSlow = slow.step (x > envSlow, envSlow, x);
            steps.stage[i] = 0.6f * envFast + 0.4f * envSlow;
            if constexpr (kFiltersBehind)
                if (i < pendingN)
                    filters.template step<NumChannels> (i);
        }
        KESTRUNE_LOOP_INLINE void done() noexcept
        {
            steps.envFast = envFast;
            steps.envSlow = envSlow;
            if constexpr (kFiltersBehind)
                steps.packed.took (filters);
        }

        Steps& steps;
        const Follower fast, slow;
        float envFast, envSlow;
        const float* const chunkLeft;
        const float* const chunkRight;
        LoopFilters filters;
        const int pendingN;
    };

    KESTRUNE_LOOP_INLINE EnvelopeLoop stepLoop() noexcept
    {
        if constexpr (kFiltersBehind)
            return EnvelopeLoop{
                *this, fast, slow, envFast, envSlow, chunkLeft, chunkRight, packed.dueSteps (left, io1), filtersDue};
        else
            return EnvelopeLoop{*this, fast, slow, envFast, envSlow, chunkLeft, chunkRight, NoFilters{}, 0};
    }

    KESTRUNE_LOOP_INLINE void step (int i) noexcept
    {
        auto loop = stepLoop();
        loop (i);
        loop.done();
    }

    static constexpr int kAfterPhases = kFiltersBehind ? 2 : 3;

    // The conversions between the recurrences run over the whole chunk and
    // vectorise.
    template <int P>
    KESTRUNE_LOOP_INLINE void afterChunk (int start, int n) noexcept
    {
        if constexpr (P == 0)
        {
            // A chunk shorter than the one before is the block's last, and
            // the step loop filtered only as many of the pending samples.
            if constexpr (kFiltersBehind)
            {
                auto due = packed.dueSteps (left, io1);
                for (int i = n; i < filtersDue; ++i)
                    due.template step<NumChannels> (i);
                packed.took (due);
                filtersDue = 0;
            }
            for (int i = 0; i < n; ++i)
                stage[i] = Math::levelDb (stage[i]) + 24.85f;
            for (int i = 0; i < n; ++i)
                stage[i] = -softKnee (stage[i], 10.0f, 0.71428573f);
            for (int i = 0; i < n; ++i)
                stage[i] = Math::dbToGain (stage[i]);
        }
        else if constexpr (P == 1)
        {
            for (int i = 0; i < n; ++i)
                stage[i] = Math::reductionDb (stage[i]);
        }
        else if constexpr (P == 2)
        {
            float gains[kChunk], harmonics[kChunk];
            for (int i = 0; i < n; ++i)
            {
                gains[i] = Math::dbToGain (-stage[i]);
                harmonics[i] = 0.006f * stage[i] + 0.09f;
            }
            model.harmonic = harmonics[n - 1];
            // The shaper has no memory and runs over the chunk.
            shapeChannels<NumChannels> (left + start, io1 + start, n,
                                        [&] (float x, int i) { return evenHarmonic (x * gains[i], harmonics[i]); });
            // The last chunk's filters run in finish().
            if constexpr (kFiltersBehind)
                if (start + n < total)
                    filtersDue = packed.template due<NumChannels> (left, io1, total, start + n);
        }
    }

    struct SmootherPhase
    {
        KESTRUNE_LOOP_INLINE void operator() (int i) noexcept
        {
            stage[i] = smoothed = keep * smoothed + rest * stage[i];
        }
        KESTRUNE_LOOP_INLINE void done() noexcept { steps.smoothed = smoothed; }

        Steps& steps;
        float* const stage;
        float smoothed;
        const float keep, rest;
    };

    struct MemoryPhase
    {
        KESTRUNE_LOOP_INLINE void operator() (int i) noexcept
        {
            const float gi = stage[i];
            memoryDb = memory.step (gi > memoryDb, memoryDb, gi);
            stage[i] = std::max (0.4f * memoryDb, gi);
            largest = std::max (largest, stage[i]);
        }
        KESTRUNE_LOOP_INLINE void done() noexcept
        {
            steps.memoryDb = memoryDb;
            steps.largest = largest;
        }

        Steps& steps;
        float* const stage;
        const Follower memory;
        float memoryDb, largest;
    };

    // The filters over the chunk, where they do not run behind.
    struct FilterPhase
    {
        KESTRUNE_LOOP_INLINE void operator() (int i) noexcept { filters (i); }
        KESTRUNE_LOOP_INLINE void done() noexcept { filters.done (steps.lanes); }

        Steps& steps;
        Filters filters;
    };

    template <int P>
    KESTRUNE_LOOP_INLINE auto samplePhase() noexcept
    {
        if constexpr (P == 0)
            return SmootherPhase{*this, stage, smoothed, smoothKeep, smoothRest};
        else if constexpr (P == 1)
            return MemoryPhase{*this, stage, memory, memoryDb, largest};
        else
            return FilterPhase{*this, Filters{lanes.dcBlocker, lanes.peaking, lanes.highShelf, chunkLeft, chunkRight}};
    }

    KESTRUNE_LOOP_INLINE void after (int start, int n) noexcept { runAfterPhases (*this, start, n); }

    // The loop's largest reduction in dB; the state goes back to the model.
    KESTRUNE_LOOP_INLINE float finish() noexcept
    {
        if constexpr (kFiltersBehind)
            packed.template advance<NumChannels> (left, io1, total, total);
        model.envFast = envFast;
        model.envSlow = envSlow;
        model.gainSmooth = smoothed;
        model.grMemory = memoryDb;
        storeLanes<NumChannels> (lanes, model.channels);
        if constexpr (kFiltersBehind)
        {
            auto& [leftChannel, rightChannel] = model.channels;
            packed.template store<NumChannels> (0, leftChannel.dcBlocker, rightChannel.dcBlocker);
            packed.template store<NumChannels> (1, leftChannel.peaking, rightChannel.peaking);
            packed.template store<NumChannels> (2, leftChannel.highShelf, rightChannel.highShelf);
        }
        return largest;
    }

    static constexpr int kChunk = Model::kChunk;

    Model& model;
    float* __restrict const left;
    float* __restrict const right;
    float* __restrict const io1;
    const int total;
    const Follower fast, slow, memory;
    Channel<StereoFrame> lanes;
    float envFast, envSlow, smoothed, memoryDb;
    const float smoothKeep, smoothRest;
    float largest = 0.0f;
    float* chunkLeft = nullptr;
    float* chunkRight = nullptr;
    // The shaped samples still to go through the filters where they run
    // behind: how many steps of the packed chain the next envelope loop takes.
    PackedBiquadCascade<3> packed;
    int filtersDue = 0;
    float stage[kChunk];
};

} // namespace kestrune
