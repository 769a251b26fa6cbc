#include "models/VSC3Compressor.h"

namespace kestrune
{

void VSC3Compressor::prepare (double newSampleRate, int)
{
    sampleRate = newSampleRate;
    reset();
}

void VSC3Compressor::process (juce::AudioBuffer<float>&)
{
    meterGrDb.store (0.0f, std::memory_order_relaxed);
}

void VSC3Compressor::reset()
{
    meterGrDb.store (0.0f, std::memory_order_relaxed);
}

} // namespace kestrune
