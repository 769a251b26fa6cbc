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
// high-pass and envelope one sample at a time; then, in phases (see
// AfterPhases), the knee over the chunk, the gain smoother one sample at a
// time, the clip and the shaper over the chunk and the filters one sample at
// a time (see runChunks). In a host's long loop the detector runs beside the
// host's chain, and each phase's recurrence beside the other guests'.
template <typename Math, int NumChannels>
struct DistressorCompressor::Steps
{
    using Model = DistressorCompressor;

    KESTRUNE_LOOP_INLINE Steps (Model& m, float* l, float* r) noexcept :
        model (m), left (l), right (r), io1 (secondLane<NumChannels> (l, r)), envelope (m.attackCoeff, m.releaseCoeff),
        lanes (loadLanes (m.channels)), env (m.env), smoothed (m.gain), keep (m.gainSmoothCoeff),
        rest (1.0f - m.gainSmoothCoeff)
    {
    }

    KESTRUNE_LOOP_INLINE void before (int start, int) noexcept
    {
        chunkLeft = left + start;
        chunkRight = io1 + start;
    }

    // The detector's high-pass and envelope (see stepLoop).
    struct DetectorLoop
    {
        KESTRUNE_LOOP_INLINE void operator() (int i) noexcept
        {
            // Only the detector hears the high-passed signal.
            const float x = linkedMagnitude<NumChannels> (highPass.process (loadFrame (chunkLeft + i, chunkRight + i)));
            steps.stage[i] = env = envelope.step (x > env, env, x);
        }
        KESTRUNE_LOOP_INLINE void done() noexcept
        {
            steps.lanes.detectorHighPass = highPass;
            steps.env = env;
        }

        Steps& steps;
        BasicBiquad<StereoFrame> highPass;
        const Follower envelope;
        float env;
        const float* const chunkLeft;
        const float* const chunkRight;
    };

    KESTRUNE_LOOP_INLINE DetectorLoop stepLoop() noexcept
    {
        return DetectorLoop{*this, lanes.detectorHighPass, envelope, env, chunkLeft, chunkRight};
    }

    KESTRUNE_LOOP_INLINE void step (int i) noexcept
    {
        auto loop = stepLoop();
        loop (i);
        loop.done();
    }

    static constexpr int kAfterPhases = 2;

    // The conversions run over the whole chunk and vectorise.
    template <int P>
    KESTRUNE_LOOP_INLINE void afterChunk (int start, int n) noexcept
    {
        if constexpr (P == 0)
        {
            // Hard knee, 20:1; below the threshold the curve exceeds 1 and the gain is 1.
            for (int i = 0; i < n; ++i)
                stage[i] = std::min (1.0f, Math::dbToGain (-0.95f * (Math::levelDb (stage[i]) + 25.13f)));
        }
        else if constexpr (P == 1)
        {
            float clips[kChunk];
            for (int i = 0; i < n; ++i)
            {
                stage[i] = Math::reductionDb (gains[i]);
                const float l = left[start + i] * gains[i], r = NumChannels == 2 ? right[start + i] * gains[i] : 0.0f;
                clips[i] = linkedClipFactor<Math::softClipFactor> (2.5f, l, r);
            }
            largest = runningLargest (largest, stage, n);

            // The shaper has no memory and runs over the chunk.
            const float evenAmount = model.harmonic;
            shapeChannels<NumChannels> (left + start, io1 + start, n,
                                        [&] (float x, int i)
                                        { return evenHarmonic (x * gains[i] * clips[i], evenAmount); });
        }
    }

    struct SmootherPhase
    {
        KESTRUNE_LOOP_INLINE void operator() (int i) noexcept
        {
            gains[i] = smoothed = keep * smoothed + rest * stage[i];
        }
        KESTRUNE_LOOP_INLINE void done() noexcept { steps.smoothed = smoothed; }

        Steps& steps;
        const float* const stage;
        float* const gains;
        float smoothed;
        const float keep, rest;
    };

    // The blocker and the filter step both channels together.
    struct FilterPhase
    {
        KESTRUNE_LOOP_INLINE void operator() (int i) noexcept
        {
            storeFrame<NumChannels> (peaking.process (dcBlocker.process (loadFrame (chunkLeft + i, chunkRight + i))),
                                     chunkLeft + i, chunkRight + i);
        }
        KESTRUNE_LOOP_INLINE void done() noexcept
        {
            steps.lanes.dcBlocker = dcBlocker;
            steps.lanes.peaking = peaking;
        }

        Steps& steps;
        BasicDcBlocker<StereoFrame> dcBlocker;
        BasicBiquad<StereoFrame> peaking;
        float* const chunkLeft;
        float* const chunkRight;
    };

    template <int P>
    KESTRUNE_LOOP_INLINE auto samplePhase() noexcept
    {
        if constexpr (P == 0)
            return SmootherPhase{*this, stage, gains, smoothed, keep, rest};
        else
            return FilterPhase{*this, lanes.dcBlocker, lanes.peaking, chunkLeft, chunkRight};
    }

    KESTRUNE_LOOP_INLINE void after (int start, int n) noexcept { runAfterPhases (*this, start, n); }

    // The loop's largest reduction in dB; the state goes back to the model.
    KESTRUNE_LOOP_INLINE float finish() noexcept
    {
        model.env = env;
        model.gain = smoothed;
        storeLanes<NumChannels> (lanes, model.channels);
        return largest;
    }

    static constexpr int kChunk = Model::kChunk;

    Model& model;
    float* __restrict const left;
    float* __restrict const right;
    float* __restrict const io1;
    const Follower envelope;
    Channel<StereoFrame> lanes;
    float env, smoothed;
    const float keep, rest;
    float largest = 0.0f;
    float* chunkLeft = nullptr;
    float* chunkRight = nullptr;
    float stage[kChunk], gains[kChunk];
};

} // namespace kestrune
