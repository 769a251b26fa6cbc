#include "models/SSLMicPreCompressor.h"

#include "models/FilterDesign.h"
#include "models/MathPolicy.h"
#include "models/Saturation.h"
#include "models/simd/BiquadCascade.h"
#include "models/simd/LinkedBlock.h"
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
    // Two to a register: the band limits before the clip, the blocker and
    // the lift after it. The band-limited samples come out a chunk at a
    // time, kBandLimitLag behind the chunk's end until the last one; the
    // clip and the shaper run over those, and the second pair follows them.
    constexpr int kBandLimitLag = 2;
    auto& [leftChannel, rightChannel] = channels;
    BiquadCascade<2> bandLimit, output;
    bandLimit.load (0, leftChannel.highPass, rightChannel.highPass);
    bandLimit.load (1, leftChannel.lowPass, rightChannel.lowPass);
    output.load (0, leftChannel.dcBlocker, rightChannel.dcBlocker);
    output.load (1, leftChannel.peaking, rightChannel.peaking);
    int shaped = 0;
    for (int start = 0; start < numSamples; start += kChunk)
    {
        const int end = std::min (start + kChunk, numSamples);
        bandLimit.advance<NumChannels> (left, io1, numSamples, end);
        const int ready = end == numSamples ? numSamples : end - kBandLimitLag;
        const int n = ready - shaped;
        float clips[kChunk + kBandLimitLag];

        // The linked soft clip's factor over the samples ready, which
        // vectorises, then the shaper, which has no memory.
        for (int i = 0; i < n; ++i)
            clips[i] = linkedClipFactor<Math::softClipFactor> (3.0f, left[shaped + i],
                                                               NumChannels == 2 ? right[shaped + i] : 0.0f);
        shapeChannels<NumChannels> (left + shaped, io1 + shaped, n,
                                    [&] (float x, int i) { return evenHarmonic (x * clips[i], harmonic); });
        shaped = ready;
        output.advance<NumChannels> (left, io1, numSamples, ready);
    }
    bandLimit.store<NumChannels> (0, leftChannel.highPass, rightChannel.highPass);
    bandLimit.store<NumChannels> (1, leftChannel.lowPass, rightChannel.lowPass);
    output.store<NumChannels> (0, leftChannel.dcBlocker, rightChannel.dcBlocker);
    output.store<NumChannels> (1, leftChannel.peaking, rightChannel.peaking);
    return 0.0f;
}

template class LinkedModel<SSLMicPreCompressor>;

} // namespace kestrune
