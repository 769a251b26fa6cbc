#include "models/Spanky1176Compressor.h"

namespace kestrune
{

void Spanky1176Compressor::prepare (double newSampleRate, int)
{
    sampleRate = newSampleRate;
    reset();
}

void Spanky1176Compressor::process (juce::AudioBuffer<float>&)
{
    meterGrDb.store (0.0f, std::memory_order_relaxed);
}

void Spanky1176Compressor::reset()
{
    meterGrDb.store (0.0f, std::memory_order_relaxed);
}

} // namespace kestrune
