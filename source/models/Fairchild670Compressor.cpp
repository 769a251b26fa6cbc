#include "models/Fairchild670Compressor.h"

namespace kestrune
{

void Fairchild670Compressor::prepare (double newSampleRate, int)
{
    sampleRate = newSampleRate;
    reset();
}

void Fairchild670Compressor::process (juce::AudioBuffer<float>&)
{
    meterGrDb.store (0.0f, std::memory_order_relaxed);
}

void Fairchild670Compressor::reset()
{
    meterGrDb.store (0.0f, std::memory_order_relaxed);
}

} // namespace kestrune
