#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <optional>

namespace kestrune
{

// A --set value in the units --list-params shows: the parameter's unit name
// picks how ValueParser reads the text ("−3" or "-3 dB", "2 kHz", "2k" or
// "2000 Hz", "off" for a cut filter switched off, "0.5" or "50%" for a
// proportion, "×2", "x2" or "2x" for a factor, "on" or "off" for a switch),
// and a text it refuses is answered with what was expected.
class ParameterValueText
{
public:
    struct Parsed
    {
        std::optional<float> value; // in the parameter's own unit, not limited to the range
        juce::String expected;      // what the text should have been, when value is empty
    };

    // `unit` is one of --list-params' units: "dB", "Hz", "×" (a factor),
    // "on/off" or an empty string (a proportion from 0 to 1).
    static Parsed parse (const juce::String& text, const juce::String& unit,
                         const juce::NormalisableRange<float>& range);

    // The legal value nearest to value on the range's step, within the range.
    static float snap (float value, const juce::NormalisableRange<float>& range);
};

} // namespace kestrune
