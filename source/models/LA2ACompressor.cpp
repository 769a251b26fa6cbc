#include "models/LA2ACompressor.h"

namespace kestrune
{

void LA2ACompressor::prepare (double newSampleRate, int)
{
    sampleRate = newSampleRate;
    reset();
}

void LA2ACompressor::process (juce::AudioBuffer<float>&)
{
    meterGrDb.store (0.0f, std::memory_order_relaxed);
}

void LA2ACompressor::reset()
{
    meterGrDb.store (0.0f, std::memory_order_relaxed);
}

} // namespace kestrune
