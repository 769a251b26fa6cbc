#include "models/DistressorCompressor.h"

namespace kestrune
{

void DistressorCompressor::prepare (double newSampleRate, int)
{
    sampleRate = newSampleRate;
    reset();
}

void DistressorCompressor::process (juce::AudioBuffer<float>&)
{
    meterGrDb.store (0.0f, std::memory_order_relaxed);
}

void DistressorCompressor::reset()
{
    meterGrDb.store (0.0f, std::memory_order_relaxed);
}

} // namespace kestrune
