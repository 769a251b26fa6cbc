#include "models/LA4Compressor.h"

namespace kestrune
{

void LA4Compressor::prepare (double newSampleRate, int)
{
    sampleRate = newSampleRate;
    reset();
}

void LA4Compressor::process (juce::AudioBuffer<float>&)
{
    meterGrDb.store (0.0f, std::memory_order_relaxed);
}

void LA4Compressor::reset()
{
    meterGrDb.store (0.0f, std::memory_order_relaxed);
}

} // namespace kestrune
