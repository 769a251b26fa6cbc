#include "models/SSLMicPreCompressor.h"

#include "models/FilterDesign.h"
#include "models/LinkedBlock.h"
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
                        { return run<decltype (count)::value> (io, n); });
}

template <int NumChannels>
float SSLMicPreCompressor::run (float* const* io, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
    {
        float u[2] = {0.0f, 0.0f};
        for (int ch = 0; ch < NumChannels; ++ch)
        {
            auto& chan = channels[(size_t)ch];
            u[ch] = chan.lowPass.process (chan.highPass.process (io[ch][i]));
        }

        softClipLinked (3.0f, u[0], u[1]);

        for (int ch = 0; ch < NumChannels; ++ch)
        {
            auto& chan = channels[(size_t)ch];
            io[ch][i] = chan.peaking.process (chan.dcBlocker.process (evenHarmonic (u[ch], harmonic)));
        }
    }
    return 0.0f;
}

} // namespace kestrune
