#include "ParameterValueText.h"

#include <cmath>
#include <cstdlib>

namespace kestrune
{

namespace
{
const juce::String times (juce::CharPointer_UTF8 ("\xc3\x97"));
const juce::String minus (juce::CharPointer_UTF8 ("\xe2\x88\x92"));

juce::String expectedFor (const juce::String& unit)
{
    if (unit == "on/off")
        return "on or off";
    if (unit == "dB")
        return "a level in dB, such as -3 or -3dB";
    if (unit == "Hz")
        return "a frequency, such as 2000, 2000Hz, 2kHz or 2k";
    if (unit == times)
        return "a factor, such as 2, x2 or " + times + "2";
    return "a number from 0 to 1 or a percentage, such as 0.5 or 50%";
}
} // namespace

ParameterValueText::Parsed ParameterValueText::parse (const juce::String& text, const juce::String& unit)
{
    auto t = text.trim().replace (minus, "-");

    if (unit == "on/off")
    {
        const auto word = t.toLowerCase();
        if (word == "on" || word == "true" || word == "yes" || word == "1")
            return {1.0f, {}};
        if (word == "off" || word == "false" || word == "no" || word == "0")
            return {0.0f, {}};
        return {std::nullopt, expectedFor (unit)};
    }

    // A factor may carry its sign in front, as the editor writes it.
    if (unit == times && (t.startsWith (times) || t.startsWithIgnoreCase ("x")))
        t = t.substring (t.startsWith (times) ? times.length() : 1).trimStart();

    const auto utf8 = t.toStdString();
    char* end = nullptr;
    const auto number = utf8.empty() ? 0.0 : std::strtod (utf8.c_str(), &end);
    if (utf8.empty() || end == utf8.c_str() || !std::isfinite (number) || std::isspace ((unsigned char)utf8[0]))
        return {std::nullopt, expectedFor (unit)};

    const auto suffix = juce::String (juce::CharPointer_UTF8 (end)).trim().toLowerCase();
    auto value = number;
    if (suffix.isEmpty())
    {
    }
    else if (unit == "dB" && suffix == "db")
    {
    }
    else if (unit == "Hz" && suffix == "hz")
    {
    }
    else if (unit == "Hz" && (suffix == "khz" || suffix == "k"))
    {
        value *= 1000.0;
    }
    else if (unit.isEmpty() && suffix == "%")
    {
        value /= 100.0;
    }
    else if (unit == times && (suffix == "x" || suffix == times))
    {
    }
    else
    {
        return {std::nullopt, expectedFor (unit)};
    }
    return {(float)value, {}};
}

float ParameterValueText::snap (float value, const juce::NormalisableRange<float>& range)
{
    return range.snapToLegalValue (juce::jlimit (range.start, range.end, value));
}

} // namespace kestrune
