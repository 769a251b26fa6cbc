#include "models/SSLMicPreCompressor.h"

#include "models/FilterDesign.h"
#include "models/LinkedBlock.h"
#include "models/MathPolicy.h"
#include "models/Saturation.h"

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

void SSLMicPreCompressor::reset()
{
    for (auto& c : channels)
    {
        c.highPass.clear();
        c.lowPass.clear();
        c.dcBlocker.reset();
        c.peaking.clear();
    }
    meterGrDb.store (0.0f, std::memory_order_relaxed);
}

void SSLMicPreCompressor::process (juce::AudioBuffer<float>& buffer)
{
    processLinkedBlock<FastMath> (*this, buffer);
}

void SSLMicPreCompressor::processReference (juce::AudioBuffer<float>& buffer)
{
    processLinkedBlock<ExactMath> (*this, buffer);
}

template <typename Math, int NumChannels>
float SSLMicPreCompressor::run (float* __restrict left, float* __restrict right, int numSamples) noexcept
{
    Channel chan[2] = {channels[0], channels[1]};
    for (int start = 0; start < numSamples; start += kChunk)
    {
        const int n = std::min (kChunk, numSamples - start);
        float clips[kChunk];

        // Band limiting in place, then the linked soft clip's factor over the
        // chunk, which vectorises.
        for (int ch = 0; ch < NumChannels; ++ch)
        {
            float* const io = (ch == 0 ? left : right) + start;
            for (int i = 0; i < n; ++i)
                io[i] = chan[ch].lowPass.process (chan[ch].highPass.process (io[i]));
        }
        for (int i = 0; i < n; ++i)
            clips[i] = linkedClipFactor<Math::softClipFactor> (3.0f, left[start + i],
                                                               NumChannels == 2 ? right[start + i] : 0.0f);

        for (int ch = 0; ch < NumChannels; ++ch)
        {
            float* const io = (ch == 0 ? left : right) + start;
            for (int i = 0; i < n; ++i)
                io[i] =
                    chan[ch].peaking.process (chan[ch].dcBlocker.process (evenHarmonic (io[i] * clips[i], harmonic)));
        }
    }
    for (int ch = 0; ch < NumChannels; ++ch)
        channels[(size_t)ch] = chan[ch];
    return 0.0f;
}

} // namespace kestrune
