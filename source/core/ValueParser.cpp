/*
 * Turns typed parameter text into a number in the parameter's own units. parse chains the two
 * public steps: read normalises the text, has leadingNumber split off the number and checks what
 * remains against the unit, then limit clamps and snaps. Text that read refuses gives no value,
 * and no state is kept between calls.
 */
#include "core/ValueParser.h"

#include <cmath>

namespace kestrune
{

std::optional<double> ValueParser::leadingNumber (const juce::String& text, juce::String& rest)
{
    int i = 0;
    const auto n = text.length();
    auto sign = 1.0;
    if (i < n && (text[i] == '+' || text[i] == '-'))
        sign = text[i++] == '-' ? -1.0 : 1.0;

    // The sign stays out of the converted span: "-.5" converts ".5" and multiplies by -1. A second
    // point ends the scan, so "1.2.3" leaves ".3" in rest, which read refuses for every unit.
    const auto start = i;
    bool point = false;
    int digits = 0;
    for (; i < n; ++i)
    {
        const auto c = text[i];
        if (c >= '0' && c <= '9')
            ++digits;
        else if (c == '.' && !point)
            point = true;
        else
            break;
    }
    if (digits == 0)
        return std::nullopt;

    rest = text.substring (i);
    return sign * text.substring (start, i).getDoubleValue();
}

std::optional<double> ValueParser::read (const juce::String& typed, Unit unit,
                                         const juce::NormalisableRange<float>& range)
{
    const auto minus = juce::String (juce::CharPointer_UTF8 ("\xe2\x88\x92"));
    const auto times = juce::String (juce::CharPointer_UTF8 ("\xc3\x97"));
    // Whitespace goes from inside the text too, so "1 000 Hz" becomes "1000hz" and reads as 1000.
    auto text = typed.replace (minus, "-").replace (times, "x").removeCharacters (" \t\r\n").toLowerCase();

    if (unit == Unit::onOff)
    {
        if (text == "on" || text == "true" || text == "yes" || text == "1")
            return 1.0;
        if (text == "off" || text == "false" || text == "no" || text == "0")
            return 0.0;
        return std::nullopt;
    }

    // A high-pass filter is off at the bottom of its range (20 Hz), a
    // low-pass filter at the top (its range starts at 2 kHz).
    if (unit == Unit::frequency && text == "off")
        return range.start < 100.0f ? (double)range.start : (double)range.end;
    const auto timesFirst = unit == Unit::multiplier && text.startsWith ("x");
    if (timesFirst)
        text = text.substring (1);

    juce::String rest;
    auto number = leadingNumber (text, rest);
    // A long enough run of digits converts to infinity, which is refused here instead of being
    // clamped.
    if (!number || !std::isfinite (*number))
        return std::nullopt;

    auto value = *number;
    switch (unit)
    {
    case Unit::decibel:
        if (rest.isNotEmpty() && rest != "db")
            return std::nullopt;
        break;
    case Unit::percent:
        if (rest.isNotEmpty() && rest != "%")
            return std::nullopt;
        // A bare "50" becomes 0.5 here, whereas proportion keeps it as 50 and leaves it to limit.
        value /= 100.0;
        break;
    case Unit::proportion:
        if (rest == "%")
            value /= 100.0;
        else if (rest.isNotEmpty())
            return std::nullopt;
        break;
    case Unit::frequency:
        if (rest == "k" || rest == "khz")
            value *= 1000.0;
        else if (rest.isNotEmpty() && rest != "hz")
            return std::nullopt;
        break;
    case Unit::multiplier:
        // "x2" and "2x" pass, "x2x" does not.
        if (rest.isNotEmpty() && (rest != "x" || timesFirst))
            return std::nullopt;
        break;
    case Unit::onOff:
        break;
    }
    return value;
}

double ValueParser::limit (double value, const juce::NormalisableRange<float>& range)
{
    // Clamping in double comes before the narrowing to float, so a value too large for a float
    // still lands on the range's end.
    return (double)range.snapToLegalValue ((float)juce::jlimit ((double)range.start, (double)range.end, value));
}

std::optional<double> ValueParser::parse (const juce::String& text, const juce::NormalisableRange<float>& range,
                                          Unit unit)
{
    if (const auto value = read (text, unit, range))
        return limit (*value, range);
    return std::nullopt;
}

} // namespace kestrune
