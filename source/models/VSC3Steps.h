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

// VSC3Compressor's loop, one chunk in phases (see AfterPhases): the knee's
// gain over the chunk, the gain follower one sample at a time, the reductions
// and the clipper over the chunk, then the filter one sample at a time (see
// runChunks). Its step does nothing: inside a host's loop, whose width is
// used up, the follower runs beside the other guests' recurrences instead.
// The mean square reads only the input, which nothing has touched yet past
// the chunk: so each chunk's runs beside the follower of the chunk before,
// and only the first chunk's runs alone.
template <typename Math, int NumChannels>
struct VSC3Compressor::Steps
{
    using Model = VSC3Compressor;

    KESTRUNE_LOOP_INLINE Steps (Model& m, float* l, float* r, int numSamples) noexcept :
        model (m), left (l), right (r), io1 (secondLane<NumChannels> (l, r)), follower (m.attackCoeff, m.releaseCoeff),
        lanes (loadLanes (m.channels)), gain (m.gain), mean (m.meanSquare), meanSquareCoeff (m.meanSquareCoeff),
        meanSquareKeep (1.0f - m.meanSquareCoeff), total (numSamples)
    {
    }

    KESTRUNE_LOOP_INLINE void before (int start, int n) noexcept
    {
        if (start == 0)
            for (int i = 0; i < n; ++i)
                stepMeanSquare (i, i);
        ahead = {start + n, std::min (kChunk, total - (start + n))};
        // 20*log10(sqrt(max(1e-30, ms))) without the root: 10*log10(max(1e-30, ms)).
        // Hard knee, 4:1; below the threshold the curve exceeds 1 and the gain is 1.
        for (int i = 0; i < n; ++i)
            stage[i] = std::min (1.0f, Math::dbToGain (-0.75f * (0.5f * Math::levelDb (means[i]) + 28.3f)));
    }

    KESTRUNE_LOOP_INLINE void step (int) noexcept {}

    static constexpr int kAfterPhases = 2;

    template <int P>
    KESTRUNE_LOOP_INLINE void afterChunk (int start, int n) noexcept
    {
        if constexpr (P == 1)
        {
            float clips[kChunk];
            for (int i = 0; i < n; ++i)
            {
                stage[i] = Math::reductionDb (gains[i]);
                const float l = left[start + i] * gains[i], r = NumChannels == 2 ? right[start + i] * gains[i] : 0.0f;
                clips[i] = linkedClipFactor<Math::softClipFactor> (0.12f * stage[i] + 0.6f, l, r);
            }
            largest = runningLargest (largest, stage, n);

            // The clipper has no memory and runs over the chunk.
            shapeChannels<NumChannels> (left + start, io1 + start, n,
                                        [&] (float x, int i) { return x * gains[i] * clips[i]; });
            chunkLeft = left + start;
            chunkRight = io1 + start;
        }
    }

    // The gain follower, and the next chunk's mean squares: a full chunk is
    // followed by at most a full chunk, and a shorter one is the last, so
    // they fit in this chunk's samples.
    struct FollowerPhase
    {
        KESTRUNE_LOOP_INLINE void operator() (int i) noexcept
        {
            gains[i] = gain = follower.step (gain > stage[i], gain, stage[i]);
            if (i < aheadN)
            {
                const float l = aheadLeft[i], r = NumChannels == 2 ? aheadRight[i] : 0.0f;
                means[i] = mean = keep * mean + coeff * std::max (l * l, r * r);
            }
        }

        KESTRUNE_LOOP_INLINE void done() noexcept
        {
            steps.gain = gain;
            steps.mean = mean;
        }

        Steps& steps;
        const Follower follower;
        const float* const stage;
        float* const gains;
        float gain, mean;
        const float keep, coeff;
        const float* const aheadLeft;
        const float* const aheadRight;
        const int aheadN;
        float* const means;
    };

    // The filter over the chunk in place.
    struct FilterPhase
    {
        KESTRUNE_LOOP_INLINE void operator() (int i) noexcept
        {
            storeFrame<NumChannels> (peaking.process (loadFrame (chunkLeft + i, chunkRight + i)), chunkLeft + i,
                                     chunkRight + i);
        }

        KESTRUNE_LOOP_INLINE void done() noexcept { steps.lanes.peaking = peaking; }

        Steps& steps;
        BasicBiquad<StereoFrame> peaking;
        float* const chunkLeft;
        float* const chunkRight;
    };

    template <int P>
    KESTRUNE_LOOP_INLINE auto samplePhase() noexcept
    {
        if constexpr (P == 0)
            return FollowerPhase{*this,
                                 follower,
                                 stage,
                                 gains,
                                 gain,
                                 mean,
                                 meanSquareKeep,
                                 meanSquareCoeff,
                                 left + ahead.start,
                                 NumChannels == 2 ? right + ahead.start : nullptr,
                                 ahead.n,
                                 means};
        else
            return FilterPhase{*this, lanes.peaking, chunkLeft, chunkRight};
    }

    KESTRUNE_LOOP_INLINE void after (int start, int n) noexcept { runAfterPhases (*this, start, n); }

    // The loop's largest reduction in dB; the state goes back to the model.
    KESTRUNE_LOOP_INLINE float finish() noexcept
    {
        model.gain = gain;
        model.meanSquare = mean;
        storeLanes<NumChannels> (lanes, model.channels);
        return largest;
    }

    static constexpr int kChunk = Model::kChunk;

    // ms + c*(p - ms) as (1 - c)*ms + c*p: one multiply and one add from one
    // mean square to the next instead of three steps. Sample `sample` of the
    // block into means[i].
    KESTRUNE_LOOP_INLINE void stepMeanSquare (int i, int sample) noexcept
    {
        const float l = left[sample], r = NumChannels == 2 ? right[sample] : 0.0f;
        means[i] = mean = meanSquareKeep * mean + meanSquareCoeff * std::max (l * l, r * r);
    }

    // The chunk whose mean squares the steps compute.
    struct Ahead
    {
        int start, n;
    };

    Model& model;
    float* __restrict const left;
    float* __restrict const right;
    float* __restrict const io1;
    const Follower follower;
    Channel<StereoFrame> lanes;
    float gain, mean;
    const float meanSquareCoeff, meanSquareKeep;
    const int total;
    float largest = 0.0f;
    Ahead ahead{0, 0};
    float* chunkLeft = nullptr;
    float* chunkRight = nullptr;
    float stage[kChunk], gains[kChunk], means[kChunk];
};

} // namespace kestrune
