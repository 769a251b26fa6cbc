#include "models/SSLMicPreCompressor.h"

namespace kestrune
{

void SSLMicPreCompressor::prepare (double newSampleRate, int)
{
    sampleRate = newSampleRate;
    reset();
}

void SSLMicPreCompressor::process (juce::AudioBuffer<float>&)
{
    meterGrDb.store (0.0f, std::memory_order_relaxed);
}

void SSLMicPreCompressor::reset()
{
    meterGrDb.store (0.0f, std::memory_order_relaxed);
}

} // namespace kestrune
