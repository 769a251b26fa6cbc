#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace kestrune
{

// A linear ramp toward a parameter's value, 20 ms long at the rate it is
// stepped at; a stage copies it into a local before its loop and back after.
struct ParameterSmoother : juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>
{
    // Jumps to value with no ramp, as after a prepare or a reset.
    void snap (double rate, float value)
    {
        reset (rate, 0.02);
        setCurrentAndTargetValue (value);
    }
};

} // namespace kestrune
