/*
 * Runs ValueParser over tables of typed texts, each with a parameter range and a unit. A text
 * passes two stages: read turns it into a number on the parameter's own scale, or into nothing
 * when it does not fit the unit, and limit moves that number into the range and onto its step.
 * parse gives the result of both, and the second test compares it with the two stages run by hand.
 */
#include "core/ValueParser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

namespace kestrune
{
namespace
{

using Unit = ValueParser::Unit;

// The parameter ranges the editor's controls have.
const juce::NormalisableRange<float> kGain (-18.0f, 18.0f, 0.1f, 1.0f);
const juce::NormalisableRange<float> kProportion (0.0f, 1.0f, 0.01f, 1.0f);
// The last two arguments are step and skew. A skew below 1 gives the low end more of a control's 0
// to 1 travel; typed values are in hertz, so the step and the ends are what shape the results
// below.
const juce::NormalisableRange<float> kHighPass (20.0f, 500.0f, 1.0f, 0.4f);
const juce::NormalisableRange<float> kLowPass (2000.0f, 20000.0f, 10.0f, 0.4f);
const juce::NormalisableRange<float> kMultiplier (0.25f, 4.0f, 0.01f, 0.5f);

juce::String utf8 (const char* text)
{
    // Wraps the bytes as UTF-8, since juce::String's constructor from plain char text is meant for
    // ASCII.
    return juce::String (juce::CharPointer_UTF8 (text));
}

TEST (ValueParser, TextsAsTheEditorPrintsThemAndWhatTheyMean)
{
    struct Case
    {
        juce::String text;
        const juce::NormalisableRange<float>* range;
        Unit unit;
        std::optional<double> expected; // nothing: invalid, the value stays
    };
    // An empty optional under a name: a row that uses it expects parse to refuse the text.
    const std::optional<double> invalid;
    // Values are scaled by their unit first, then limited and stepped. 33.3% becomes 0.333 and
    // then 0.33; 12345 Hz is 1034.5 steps of 10 above 2000, rounds up to 1035 and gives 12350. The
    // unit decides what the same text means: 50 is 0.5 as a percent, but as a proportion it is
    // fifty, limited to 1. Off takes its value from the range, 20 for kHighPass and 20000 for
    // kLowPass.
    const Case cases[] = {
        // Decibels: U+2212 or a hyphen, "+", the unit optional, any case.
        {utf8 ("\xe2\x88\x92") + "6.0 dB", &kGain, Unit::decibel, -6.0},
        {utf8 ("\xe2\x88\x92") + "6", &kGain, Unit::decibel, -6.0},
        {"-6 dB", &kGain, Unit::decibel, -6.0},
        {"+3.0", &kGain, Unit::decibel, 3.0},
        {"3DB", &kGain, Unit::decibel, 3.0},
        {" 0.0 ", &kGain, Unit::decibel, 0.0},
        {".5", &kGain, Unit::decibel, 0.5},
        {"2.34", &kGain, Unit::decibel, 2.3}, // the parameter's 0.1 dB step
        {"40", &kGain, Unit::decibel, 18.0},  // limited to the range
        {"-99 dB", &kGain, Unit::decibel, -18.0},
        {"", &kGain, Unit::decibel, invalid},
        {"dB", &kGain, Unit::decibel, invalid},
        {"-", &kGain, Unit::decibel, invalid},
        {"abc", &kGain, Unit::decibel, invalid},
        {"3 Hz", &kGain, Unit::decibel, invalid},
        {"3%", &kGain, Unit::decibel, invalid},
        {"1.2.3", &kGain, Unit::decibel, invalid},
        {"1e3", &kGain, Unit::decibel, invalid},
        {"--3", &kGain, Unit::decibel, invalid},
        {"nan", &kGain, Unit::decibel, invalid},
        {"inf", &kGain, Unit::decibel, invalid},
        // Percent, held as a proportion.
        {"50%", &kProportion, Unit::percent, 0.5},
        {"50", &kProportion, Unit::percent, 0.5},
        {"100 %", &kProportion, Unit::percent, 1.0},
        {"0%", &kProportion, Unit::percent, 0.0},
        {"150%", &kProportion, Unit::percent, 1.0},
        {"33.3%", &kProportion, Unit::percent, 0.33},
        {"50 dB", &kProportion, Unit::percent, invalid},
        {"half", &kProportion, Unit::percent, invalid},
        // Frequencies: Hz, kHz or k for thousands, Off at the switched-off end.
        {"120 Hz", &kHighPass, Unit::frequency, 120.0},
        {"120", &kHighPass, Unit::frequency, 120.0},
        {"120hz", &kHighPass, Unit::frequency, 120.0},
        {"Off", &kHighPass, Unit::frequency, 20.0},
        {"0.1k", &kHighPass, Unit::frequency, 100.0},
        {"12.5 kHz", &kLowPass, Unit::frequency, 12500.0},
        {"2k", &kLowPass, Unit::frequency, 2000.0},
        {"2 K", &kLowPass, Unit::frequency, 2000.0},
        {"2000", &kLowPass, Unit::frequency, 2000.0},
        {"12345", &kLowPass, Unit::frequency, 12350.0}, // 10 Hz steps
        {"off", &kLowPass, Unit::frequency, 20000.0},
        {"5 kHz", &kHighPass, Unit::frequency, 500.0},
        {"2 kk", &kLowPass, Unit::frequency, invalid},
        {"2 MHz", &kLowPass, Unit::frequency, invalid},
        {"k", &kLowPass, Unit::frequency, invalid},
        {"of", &kLowPass, Unit::frequency, invalid},
        // Multipliers: U+00D7 or x, before or after.
        {utf8 ("\xc3\x97") + "1.25", &kMultiplier, Unit::multiplier, 1.25},
        {"x0.5", &kMultiplier, Unit::multiplier, 0.5},
        {"2x", &kMultiplier, Unit::multiplier, 2.0},
        {"2 X", &kMultiplier, Unit::multiplier, 2.0},
        {"1", &kMultiplier, Unit::multiplier, 1.0},
        {"10", &kMultiplier, Unit::multiplier, 4.0},
        {"xx2", &kMultiplier, Unit::multiplier, invalid},
        {"x2x", &kMultiplier, Unit::multiplier, invalid},
        {"2 dB", &kMultiplier, Unit::multiplier, invalid},
        {"Off", &kMultiplier, Unit::multiplier, invalid},
        {utf8 ("\xc3\x97") + "2" + utf8 ("\xc3\x97"), &kMultiplier, Unit::multiplier, invalid},
        // A proportion as --list-params shows it: a bare number is the
        // proportion itself, "%" makes it a percentage.
        {"0.25", &kProportion, Unit::proportion, 0.25},
        {"50%", &kProportion, Unit::proportion, 0.5},
        {"35 %", &kProportion, Unit::proportion, 0.35},
        {"50", &kProportion, Unit::proportion, 1.0},
        {"0.555", &kProportion, Unit::proportion, 0.56},
        {"50 dB", &kProportion, Unit::proportion, invalid},
        {"0.5x", &kProportion, Unit::proportion, invalid},
        // A switch.
        {"on", &kProportion, Unit::onOff, 1.0},
        {"OFF", &kProportion, Unit::onOff, 0.0},
        {"yes", &kProportion, Unit::onOff, 1.0},
        {"false", &kProportion, Unit::onOff, 0.0},
        {"1", &kProportion, Unit::onOff, 1.0},
        {"0", &kProportion, Unit::onOff, 0.0},
        {"2", &kProportion, Unit::onOff, invalid},
        {"maybe", &kProportion, Unit::onOff, invalid},
        {"", &kProportion, Unit::onOff, invalid},
    };
    for (const auto& c : cases)
    {
        // The quotes make an empty text or outer spaces visible in a failure message.
        SCOPED_TRACE ("\"" + c.text.toStdString() + "\"");
        const auto parsed = ValueParser::parse (c.text, *c.range, c.unit);
        // Has to stop the test: a row that expects a value dereferences parsed below, which is
        // undefined when it is empty. Rows after a mismatch are not run.
        ASSERT_EQ (parsed.has_value(), c.expected.has_value());
        if (c.expected)
        {
            // The ranges work in float, where 2.3 has no exact form, so the match needs a
            // tolerance.
            EXPECT_NEAR (*parsed, *c.expected, 1.0e-4);
        }
    }
}

// read gives the value as written, before the range limits it: the
// renderer refuses a value outside the range where a control takes its end.
TEST (ValueParser, ReadKeepsAValueOutsideTheRangeThatParseLimits)
{
    const struct
    {
        const char* text;
        const juce::NormalisableRange<float>* range;
        Unit unit;
        double read;  // the value as written
        double limit; // within the range, on its step
    } cases[] = {
        {"-24 dB", &kGain, Unit::decibel, -24.0, -18.0},       {"2.34", &kGain, Unit::decibel, 2.34, 2.3},
        {"150%", &kProportion, Unit::proportion, 1.5, 1.0},    {"150", &kProportion, Unit::percent, 1.5, 1.0},
        {"50k", &kLowPass, Unit::frequency, 50000.0, 20000.0}, {"Off", &kHighPass, Unit::frequency, 20.0, 20.0},
        {"Off", &kLowPass, Unit::frequency, 20000.0, 20000.0}, {"x0.1", &kMultiplier, Unit::multiplier, 0.1, 0.25},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        // read takes the range although it does not limit, because Off has no number of its own
        // until the range supplies one.
        const auto read = ValueParser::read (c.text, c.unit, *c.range);
        ASSERT_TRUE (read.has_value());
        // Tight enough to show that read keeps double precision: 0.1 held as a float would be off
        // by about 1.5e-9 and fail.
        EXPECT_NEAR (*read, c.read, 1.0e-9);
        EXPECT_NEAR (ValueParser::limit (*read, *c.range), c.limit, 1.0e-4);
        const auto parsed = ValueParser::parse (c.text, *c.range, c.unit);
        ASSERT_TRUE (parsed.has_value());
        // Compared without a tolerance: parse must give the very number that read followed by
        // limit gives.
        EXPECT_EQ (*parsed, ValueParser::limit (*read, *c.range));
    }
}

} // namespace
} // namespace kestrune
