#pragma once

#include "core/CutFilterPair.h"
#include "core/ParameterSmoother.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace kestrune
{

// The first stage at the processing rate: pre gain and the input cut
// filters give the conditioned signal every slot starts from and the level
// match's reference follows.
class InputStage
{
public:
    struct Settings
    {
        float preGainDb = 0.0f;
        float highPassHz = 20.0f;
        float lowPassHz = 20000.0f;
    };

    // Sizes the conditioned signal for blocks of up to maxBlock samples at rate.
    void prepare (double rate, int maxBlock);

    // Conditions numSamples of in (in[1] unread in mono) into conditioned.
    void process (const float* const* in, int numChannels, int numSamples, const Settings& settings) noexcept;

    // Clears the filter memories.
    void reset() noexcept;

    // Pre gain at its parameter's value with no ramp.
    void snap (float preGainDb);

    float* const* conditionedChannels() noexcept { return conditioned.getArrayOfWritePointers(); }

    ParameterSmoother preGain;
    CutFilterPair cuts;

    juce::AudioBuffer<float> conditioned;

private:
    double rate = 44100.0;
};

} // namespace kestrune
