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
    processLinkedBlock (buffer, meterGrDb,
                        [this] (auto count, ChannelPointers io, int n)
                        { return run<FastMath, decltype (count)::value> (io[0], io[1], n); });
}

void SSLMicPreCompressor::processReference (juce::AudioBuffer<float>& buffer)
{
    processLinkedBlock (buffer, meterGrDb,
                        [this] (auto count, ChannelPointers io, int n)
                        { return run<ExactMath, decltype (count)::value> (io[0], io[1], n); });
}

template <typename Math, int NumChannels>
float SSLMicPreCompressor::run (float* __restrict left, float* __restrict right, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
    {
        float u[2] = {0.0f, 0.0f};
        for (int ch = 0; ch < NumChannels; ++ch)
        {
            auto& chan = channels[(size_t)ch];
            u[ch] = chan.lowPass.process (chan.highPass.process ((ch == 0 ? left : right)[i]));
        }

        softClipLinked<Math::softClipFactor> (3.0f, u[0], u[1]);

        for (int ch = 0; ch < NumChannels; ++ch)
        {
            auto& chan = channels[(size_t)ch];
            (ch == 0 ? left : right)[i] =
                chan.peaking.process (chan.dcBlocker.process (evenHarmonic (u[ch], harmonic)));
        }
    }
    return 0.0f;
}

} // namespace kestrune
