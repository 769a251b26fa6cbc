#pragma once

#include "core/LatencyDelay.h"
#include "core/ParameterSmoother.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace kestrune
{

// The dry side of the mix at the host rate: each sub-block's input, delayed
// by the wet path's latency, and its blend with the wet result.
class DryMix
{
public:
    // Sizes the dry copy for sub-blocks of up to maxBlock samples and the delay for latencySamples.
    void prepare (int maxBlock, int latencySamples);

    // Takes the delayed dry copy of numSamples of input.
    void capture (const float* const* input, int numChannels, int numSamples) noexcept;

    // wet = m·wet + (1 − m)·dry, m ramping toward mix; skipped at a steady mix of 1.
    void process (float* const* wet, int numChannels, int numSamples, float mix) noexcept;

    // The bypassed signal: delayed in place through the dry copy's ring.
    void bypass (float* const* channels, int numChannels, int numSamples) noexcept;

    void reset() noexcept { delay.reset(); }

    ParameterSmoother mixRamp;

private:
    LatencyDelay delay;
    juce::AudioBuffer<float> dry;
};

} // namespace kestrune
