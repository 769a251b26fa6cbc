#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <optional>

namespace kestrune
{

// A parameter value as people write it, copied from the editor or from
// --list-params: "−3" with the typographic minus U+2212 or "-3", "-3 dB",
// "2 kHz", "2k" or "2000 Hz", "50%" for a proportion, "×2", "x2" or "2x" for
// a factor, "on" or "off" for a switch. Pure functions of the text, the
// parameter's unit and its range.
class ParameterValueText
{
public:
    // The units --list-params shows: "dB", "Hz", "×" (a factor), "on/off"
    // or an empty string (a proportion from 0 to 1).
    struct Parsed
    {
        std::optional<float> value; // in the parameter's own unit
        juce::String expected;      // what the text should have been, when value is empty
    };

    static Parsed parse (const juce::String& text, const juce::String& unit);

    // The legal value nearest to value on the range's step, within the range.
    static float snap (float value, const juce::NormalisableRange<float>& range);
};

} // namespace kestrune
