#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace kestrune
{

// Reads a parameter value typed by a person in the form the editor prints
// it or --list-params shows it: a sign as U+2212 or "-" (or "+"), a plain
// decimal number (no exponent), and optionally the unit ("dB"; "%"; "Hz",
// "kHz" or "k" for thousands; "×" or "x" before or after a factor). Case and
// spaces do not matter. A frequency may also be "Off", the end of the range
// where its filter is switched off; a switch reads as on/off, true/false,
// yes/no or 1/0. The editor's typed entry and the renderer's --set both read
// through it. Pure functions of the text and the parameter's range.
class ValueParser
{
public:
    // How a value is written, and so which units it accepts.
    enum class Unit
    {
        decibel,
        percent,    // a proportion written as 0 ... 100 (the editor's controls), "%" optional
        proportion, // a proportion written as 0 ... 1 (--list-params), or as a percentage with "%"
        frequency,  // Hz
        multiplier, // ×
        onOff,      // a switch: 1 or 0
    };

    // The value the text names in parameter units, not yet limited to the
    // range (the range gives "Off" its end); nothing when the text is not a
    // value of this unit.
    static std::optional<double> read (const juce::String& text, Unit unit,
                                       const juce::NormalisableRange<float>& range);

    // The value within the range and snapped to its step.
    static double limit (double value, const juce::NormalisableRange<float>& range);

    // The value a control takes from typed text: read, then limited.
    static std::optional<double> parse (const juce::String& text, const juce::NormalisableRange<float>& range,
                                        Unit unit);

private:
    // A plain decimal number (sign, digits, at most one point, at least one
    // digit) at the start of `text`; `rest` gets what follows it.
    static std::optional<double> leadingNumber (const juce::String& text, juce::String& rest);
};

} // namespace kestrune
