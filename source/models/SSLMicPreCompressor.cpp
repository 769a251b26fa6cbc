#include "models/SSLMicPreCompressor.h"

#include "models/FilterDesign.h"
#include "models/MathPolicy.h"
#include "models/Saturation.h"
#include "models/simd/LinkedBlock.h"
#include "models/simd/SkewedBiquadPair.h"
#include "models/simd/StereoFrame.h"

namespace kestrune
{

void SSLMicPreCompressor::prepare (double newSampleRate, int)
{
    sampleRate = newSampleRate;
    for (auto& c : channels)
    {
        c.highPass = designHighPass (sampleRate, 30.0, 0.65);
        c.lowPass = designLowPass (sampleRate, 15000.0, 0.7071);
        c.peaking = designPeaking (sampleRate, 3000.0, 1.5, 1.5);
        c.dcBlocker.prepare (sampleRate);
    }
    harmonic = 0.1f;
    reset();
}

void SSLMicPreCompressor::clearState() noexcept
{
    for (auto& c : channels)
    {
        c.highPass.clear();
        c.lowPass.clear();
        c.dcBlocker.reset();
        c.peaking.clear();
    }
}

template <typename Math, int NumChannels>
float SSLMicPreCompressor::run (float* __restrict left, float* __restrict right, int numSamples) noexcept
{
    float* const io1 = secondLane<NumChannels> (left, right);
    auto lanes = loadLanes (channels);
    // The band limits two to a register, the low pass two samples behind.
    SkewedBiquadPair bandLimits;
    bandLimits.load (channels[0].highPass, channels[1].highPass, channels[0].lowPass, channels[1].lowPass);
    auto& dcBlocker = lanes.dcBlocker;
    auto& peaking = lanes.peaking;
    const auto filters = [&] (StereoFrame v) { return peaking.process (dcBlocker.process (v)); };
    PendingFrames pending{left, io1, 0};
    for (int start = 0; start < numSamples; start += kChunk)
    {
        const int n = std::min (kChunk, numSamples - start);
        float clips[kChunk];

        // Band limiting in place, then the linked soft clip's factor over the
        // chunk, which vectorises. The band limits' run over the chunk takes
        // two steps more than its samples; those at its ends keep parts of
        // the register still (edgeStep).
        float* const chunkLeft = left + start;
        float* const chunkRight = io1 + start;
        const auto pendingStep = [&] (int i)
        {
            storeFrame<NumChannels> (filters (loadFrame (pending.left + i, pending.right + i)), pending.left + i,
                                     pending.right + i);
        };
        const int steps = n + SkewedBiquadPair::kSkew;
        int s = 0;
        for (; s < std::min (SkewedBiquadPair::kSkew, n); ++s)
        {
            bandLimits.edgeStep<NumChannels> (chunkLeft, chunkRight, n, s);
            if (s < pending.n)
                pendingStep (s);
        }
        {
            // On copies in locals, which the compiler keeps in registers.
            BasicBiquad<StereoFrame> pair = bandLimits.registers();
            auto blocker = dcBlocker;
            auto presence = peaking;
            for (const int both = std::min (n, pending.n); s < both; ++s)
            {
                SkewedBiquadPair::step<NumChannels> (pair, chunkLeft, chunkRight, s);
                storeFrame<NumChannels> (
                    presence.process (blocker.process (loadFrame (pending.left + s, pending.right + s))),
                    pending.left + s, pending.right + s);
            }
            dcBlocker = blocker;
            peaking = presence;
            for (; s < n; ++s)
                SkewedBiquadPair::step<NumChannels> (pair, chunkLeft, chunkRight, s);
            bandLimits.registers() = pair;
        }
        for (; s < steps; ++s)
        {
            bandLimits.edgeStep<NumChannels> (chunkLeft, chunkRight, n, s);
            if (s < pending.n)
                pendingStep (s);
        }
        for (; s < pending.n; ++s)
            pendingStep (s);
        for (int i = 0; i < n; ++i)
            clips[i] = linkedClipFactor<Math::softClipFactor> (3.0f, left[start + i],
                                                               NumChannels == 2 ? right[start + i] : 0.0f);

        // The shaper has no memory and runs over the chunk; the blocker and
        // the filter step both channels together, alongside the next chunk.
        shapeChannels<NumChannels> (left + start, io1 + start, n,
                                    [&] (float x, int i) { return evenHarmonic (x * clips[i], harmonic); });
        pending = {left + start, io1 + start, n};
    }
    stepFrames<NumChannels> (pending.left, pending.right, pending.left, pending.right, pending.n, filters);
    storeLanes<NumChannels> (lanes, channels);
    bandLimits.store<NumChannels> (channels[0].highPass, channels[1].highPass, channels[0].lowPass,
                                   channels[1].lowPass);
    return 0.0f;
}

template class LinkedModel<SSLMicPreCompressor>;

} // namespace kestrune
