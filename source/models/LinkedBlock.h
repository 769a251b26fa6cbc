#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <type_traits>

namespace kestrune
{

// Channel pointers of one block: channel 1 is null when the buffer is mono.
using ChannelPointers = float* const*;

template <int N>
using ChannelCount = std::integral_constant<int, N>;

// Drives a model's stereo-linked sample loop over a buffer in place and
// publishes the loop's largest gain reduction. The loop is called as
// loop (ChannelCount<1 or 2>, ChannelPointers, numSamples) and returns that
// reduction in dB; a mono buffer never reaches the second channel's state.
// A buffer without samples changes nothing and publishes 0.
template <typename Loop>
void processLinkedBlock (juce::AudioBuffer<float>& buffer, std::atomic<float>& meterGrDb, Loop&& loop)
{
    const juce::ScopedNoDenormals noDenormals;
    const int numSamples = buffer.getNumSamples();
    const int numChannels = buffer.getNumChannels();
    float largest = 0.0f;

    if (numSamples > 0 && numChannels > 0)
    {
        float* const channels[2] = {buffer.getWritePointer (0),
                                    numChannels >= 2 ? buffer.getWritePointer (1) : nullptr};
        largest = numChannels >= 2 ? loop (ChannelCount<2>{}, channels, numSamples)
                                   : loop (ChannelCount<1>{}, channels, numSamples);
    }

    meterGrDb.store (largest, std::memory_order_relaxed);
}

} // namespace kestrune
