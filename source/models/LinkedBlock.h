#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>

namespace kestrune
{

// Runs a model's stereo-linked sample loop over a buffer in place, with the
// per-sample functions of Math, and publishes the loop's largest gain
// reduction. The loop is model.run<Math, 1 or 2> (left, right, numSamples),
// with right null for a mono buffer, which never reaches the second
// channel's state; it returns the reduction in dB. A buffer without samples
// changes nothing and publishes 0.
template <typename Math, typename Model>
void processLinkedBlock (Model& model, juce::AudioBuffer<float>& buffer)
{
    const juce::ScopedNoDenormals noDenormals;
    const int numSamples = buffer.getNumSamples();
    const int numChannels = buffer.getNumChannels();
    float largest = 0.0f;

    if (numSamples > 0 && numChannels > 0)
    {
        float* const left = buffer.getWritePointer (0);
        largest = numChannels >= 2 ? model.template run<Math, 2> (left, buffer.getWritePointer (1), numSamples)
                                   : model.template run<Math, 1> (left, nullptr, numSamples);
    }

    model.meterGrDb.store (largest, std::memory_order_relaxed);
}

} // namespace kestrune
