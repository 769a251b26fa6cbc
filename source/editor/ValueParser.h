#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace kestrune
{

// Reads a value typed by the user in the form the editor prints it: a sign
// as U+2212 or "-" (or "+"), the number, and optionally the unit of the
// control ("dB"; "%"; "Hz", "kHz" or "k" for thousands; "×" or "x" before
// or after a multiplier). Case and spaces do not matter. A frequency may
// also be "Off", the end of the range where its filter is switched off.
// Pure functions of the text and the parameter's range, nothing else.
class ValueParser
{
public:
    // How a control prints its value, and so which units it accepts.
    enum class Unit
    {
        decibel,
        percent,    // printed as 0 ... 100 %, held as 0 ... 1
        frequency,  // Hz
        multiplier, // ×
    };

    // The value in parameter units, limited to the range and snapped to its
    // step; nothing when the text is not a value of this unit.
    static std::optional<double> parse (const juce::String& text, const juce::NormalisableRange<float>& range,
                                        Unit unit);

private:
    // A plain decimal number (sign, digits, at most one point, at least one
    // digit) at the start of `text`; `rest` gets what follows it.
    static std::optional<double> leadingNumber (const juce::String& text, juce::String& rest);
};

} // namespace kestrune
