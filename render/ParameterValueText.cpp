/*
 * Translates a parameter's unit name into the reading mode ValueParser needs, and into the wording
 * of the error when the text is refused. The two unit lookups go through the same names in the
 * same order, so a unit added to one needs its match in the other.
 */
#include "ParameterValueText.h"

#include "core/ValueParser.h"

namespace kestrune
{

namespace
{
const juce::String times (juce::CharPointer_UTF8 ("\xc3\x97"));

ValueParser::Unit parserUnit (const juce::String& unit)
{
    if (unit == "on/off")
        return ValueParser::Unit::onOff;
    if (unit == "dB")
        return ValueParser::Unit::decibel;
    if (unit == "Hz")
        return ValueParser::Unit::frequency;
    if (unit == times)
        return ValueParser::Unit::multiplier;
    // Any other unit name lands here, the empty one included, and is read as a proportion.
    return ValueParser::Unit::proportion;
}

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

ParameterValueText::Parsed ParameterValueText::parse (const juce::String& text, const juce::String& unit,
                                                      const juce::NormalisableRange<float>& range)
{
    if (const auto value = ValueParser::read (text, parserUnit (unit), range))
        return {(float)*value, {}};
    // An empty value is the sign of refusal, so callers test value before using expected.
    return {std::nullopt, expectedFor (unit)};
}

float ParameterValueText::snap (float value, const juce::NormalisableRange<float>& range)
{
    return (float)ValueParser::limit ((double)value, range);
}

} // namespace kestrune
