/*
 * Pins the processor's parameter layout to a hand-written table, so a changed ID, position, range,
 * default or display text fails a test. The fixture builds a new processor for each test and reads
 * it without preparing it for playback. The first test walks the table by host index, and the
 * others look parameters up by ID through apvts to check steps, skews, value positions and text
 * conversion. Values pass between the normalised 0 to 1 scale and plain units in both directions,
 * so an error in either conversion shows.
 */
#include "core/KestruneProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace
{

struct ParameterCase
{
    // Subscript into getParameters(), so moving a parameter fails the test even when its ID is
    // unchanged.
    int index;
    std::string id;
    std::string name; // UTF-8
    float min, max, defaultValue;
    float valueAtHalf; // the value at normalised 0.5, after snapping to the step
    const char* defaultText;
};

// Every parameter of the layout, in host order. Each case owns its strings.
std::vector<ParameterCase> expectedParameters()
{
    std::vector<ParameterCase> cases;
    for (int i = 0; i < 7; ++i)
    {
        const auto slot = "slot" + std::to_string (i);
        const auto n = "Slot " + std::to_string (i + 1);
        // Each slot takes three consecutive indices: slot 6 has 18, 19 and 20, which is why the
        // shared parameters start at 21. IDs count slots from 0 while display names count from 1.
        // The switch has a step of 1, so its midpoint 0.5 rounds up and the expected value at half
        // is 1.
        cases.push_back ({3 * i, slot + "_enabled", n + " Enable", 0.0f, 1.0f, 1.0f, 1.0f, "On"});
        cases.push_back ({3 * i + 1, slot + "_blend", n + " Blend", 0.0f, 1.0f, 1.0f, 0.5f, "1.00"});
        cases.push_back ({3 * i + 2, slot + "_trim", n + " Trim", -18.0f, 18.0f, 0.0f, 0.0f, "0.0"});
    }

    cases.push_back ({21, "output_gain", "Output Gain", -18.0f, 18.0f, 0.0f, 0.0f, "0.0"});
    cases.push_back ({22, "pre_gain", "Pre Gain", -18.0f, 18.0f, 0.0f, 0.0f, "0.0"});
    // The skewed midpoint is 1.1875, and the nearest step of 0.01 is 1.19.
    cases.push_back ({23, "attack_mult", "Attack \xc3\x97", 0.25f, 4.0f, 1.0f, 1.19f, "1.00"});
    cases.push_back ({24, "release_mult", "Release \xc3\x97", 0.25f, 4.0f, 1.0f, 1.19f, "1.00"});
    cases.push_back ({25, "pre_hpf", "Pre HPF", 20.0f, 500.0f, 20.0f, 105.0f, "20"});
    cases.push_back ({26, "pre_lpf", "Pre LPF", 2000.0f, 20000.0f, 20000.0f, 5180.0f, "20000"});
    cases.push_back ({27, "post_hpf", "Post HPF", 20.0f, 500.0f, 20.0f, 105.0f, "20"});
    cases.push_back ({28, "post_lpf", "Post LPF", 2000.0f, 20000.0f, 20000.0f, 5180.0f, "20000"});
    cases.push_back ({29, "mix", "Mix", 0.0f, 1.0f, 1.0f, 0.5f, "1.00"});
    cases.push_back ({30, "deharsh", "DeHarsh", 0.0f, 1.0f, 0.0f, 0.5f, "0.00"});
    return cases;
}

class ParameterLayoutTest : public testing::Test
{
protected:
    kestrune::KestruneProcessor processor;
};

TEST_F (ParameterLayoutTest, ExposesThirtyOneParametersInOrderWithTheirRangesAndTexts)
{
    const auto& params = processor.getParameters();
    const auto cases = expectedParameters();
    // Stops on a wrong count before the loop. The loop visits only what the table lists, so
    // without this check an added parameter at the end would go unnoticed.
    ASSERT_EQ (params.size(), 31);
    ASSERT_EQ (cases.size(), 31u);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (params[c.index]);
        ASSERT_NE (p, nullptr);
        EXPECT_EQ (p->getParameterID(), juce::String (c.id));
        // juce::String's plain char constructor expects ASCII, so names holding multi-byte
        // characters have to be converted explicitly as UTF-8.
        EXPECT_EQ (p->getName (100), juce::String (juce::CharPointer_UTF8 (c.name.c_str())));
        EXPECT_EQ (p->getVersionHint(), 1);
        EXPECT_TRUE (p->isAutomatable());
        EXPECT_FALSE (p->isMetaParameter());
        EXPECT_TRUE (p->getLabel().isEmpty());

        const auto& range = p->getNormalisableRange();
        EXPECT_FLOAT_EQ (range.start, c.min);
        EXPECT_FLOAT_EQ (range.end, c.max);
        EXPECT_FALSE (range.symmetricSkew);
        // getDefaultValue() is normalised: for attack_mult it is about 0.447, which converts back
        // to the plain default 1.0.
        EXPECT_FLOAT_EQ (p->convertFrom0to1 (p->getDefaultValue()), c.defaultValue);
        // The range's own convertFrom0to1 does not snap, hence the explicit call. For pre_lpf the
        // midpoint 5181.98 becomes 5180 on a step of 10.
        EXPECT_NEAR (range.snapToLegalValue (range.convertFrom0to1 (0.5f)), c.valueAtHalf, 1.0e-4f);
        EXPECT_EQ (p->getCurrentValueAsText(), juce::String (c.defaultText));
        // The atomic behind the raw value holds plain units, not the normalised value, so it
        // compares directly with the default.
        EXPECT_FLOAT_EQ (processor.apvts.getRawParameterValue (c.id.c_str())->load(), c.defaultValue);
    }
}

// Checks the step and skew numbers themselves, on a sample of IDs that covers each kind of range.
// A skew of 1 is linear, and one below 1 gives the low end of the range more of the control's
// travel.
TEST_F (ParameterLayoutTest, StepsSkewsAndTypesFollowTheLayout)
{
    struct Shape
    {
        const char* id;
        float step, skew;
    };
    const Shape shapes[] = {{"slot0_blend", 0.01f, 1.0f}, {"slot6_trim", 0.1f, 1.0f},    {"output_gain", 0.1f, 1.0f},
                            {"attack_mult", 0.01f, 0.5f}, {"release_mult", 0.01f, 0.5f}, {"pre_hpf", 1.0f, 0.4f},
                            {"post_lpf", 10.0f, 0.4f},    {"mix", 0.01f, 1.0f}};

    for (const auto& s : shapes)
    {
        SCOPED_TRACE (s.id);
        // The cast checks that the parameter is a float parameter and also gives access to its
        // public range member.
        auto* p = dynamic_cast<juce::AudioParameterFloat*> (processor.apvts.getParameter (s.id));
        ASSERT_NE (p, nullptr);
        EXPECT_FLOAT_EQ (p->range.interval, s.step);
        EXPECT_FLOAT_EQ (p->range.skew, s.skew);
    }

    EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (processor.apvts.getParameter ("slot3_enabled")), nullptr);
    // getParameter returns null for an unknown ID, so these two lines prove that slot numbering
    // ends at 6.
    EXPECT_EQ (processor.apvts.getParameter ("slot7_enabled"), nullptr);
    EXPECT_EQ (processor.apvts.getParameter ("slot7_trim"), nullptr);
}

// What the skew does, read through each parameter's own range: a skew k maps
// normalised x to start + (end - start) * x^(1/k), so the unsnapped midpoint is
// start + (end - start) * 0.5^(1/k) and a value v sits at ((v - start) / (end - start))^k.
//   pre_hpf, post_hpf  20..500 Hz, k 0.4:   20 + 480 * 0.5^2.5 = 104.853 Hz;  100 Hz at (80/480)^0.4 = 0.48836
//   pre_lpf, post_lpf  2..20 kHz, k 0.4:  2000 + 18000 * 0.5^2.5 = 5181.98 Hz;  10 kHz at (8000/18000)^0.4 = 0.72298
//   attack/release_mult 0.25..4, k 0.5: 0.25 + 3.75 * 0.25 = 1.1875;           1.0 at (0.75/3.75)^0.5 = 0.44721
//   mix, output_gain   linear:           the middle of the range;              a quarter of it at 0.25
TEST_F (ParameterLayoutTest, SkewedRangesPlaceKnownValuesWhereTheSkewPutsThem)
{
    struct SkewCase
    {
        const char* id;
        float midpoint; // unsnapped value at normalised 0.5
        float value, position;
    };
    const SkewCase cases[] = {{"pre_hpf", 104.853f, 100.0f, 0.48836f},
                              {"post_hpf", 104.853f, 100.0f, 0.48836f},
                              {"pre_lpf", 5181.98f, 10000.0f, 0.72298f},
                              {"post_lpf", 5181.98f, 10000.0f, 0.72298f},
                              {"attack_mult", 1.1875f, 1.0f, 0.44721f},
                              {"release_mult", 1.1875f, 1.0f, 0.44721f},
                              {"mix", 0.5f, 0.25f, 0.25f},
                              {"output_gain", 0.0f, -9.0f, 0.25f}};

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        auto* p = processor.apvts.getParameter (c.id);
        ASSERT_NE (p, nullptr);
        const auto& range = p->getNormalisableRange();
        // The tolerance is relative above 1 and absolute below it: about 5.2 Hz for the 5181.98 Hz
        // midpoint, but 0.001 for the mix midpoint of 0.5.
        EXPECT_NEAR (range.convertFrom0to1 (0.5f), c.midpoint, 1.0e-3f * std::max (1.0f, std::abs (c.midpoint)));
        EXPECT_NEAR (p->convertTo0to1 (c.value), c.position, 1.0e-4f);
        // Unlike the range's method above, the parameter's convertFrom0to1 snaps to the step,
        // which absorbs the rounding of the five-digit position: 0.48836 comes back as 100 Hz.
        EXPECT_NEAR (p->convertFrom0to1 (c.position), c.value, 1.0e-3f * std::max (1.0f, std::abs (c.value)));
        EXPECT_FLOAT_EQ (p->convertTo0to1 (range.start), 0.0f);
        EXPECT_FLOAT_EQ (p->convertTo0to1 (range.end), 1.0f);
    }
}

TEST_F (ParameterLayoutTest, TextConversionUsesTheStepsDecimals)
{
    struct TextCase
    {
        const char* id;
        float value;
        const char* text;
    };
    // The step sets the number of decimals: 0.1 shows one, 0.01 shows two, and whole-number steps
    // show none.
    const TextCase cases[] = {{"output_gain", -6.0f, "-6.0"},
                              {"mix", 0.5f, "0.50"},
                              {"pre_lpf", 5180.0f, "5180"},
                              {"attack_mult", 0.25f, "0.25"}};

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        auto* p = processor.apvts.getParameter (c.id);
        EXPECT_EQ (p->getText (p->convertTo0to1 (c.value), 100), juce::String (c.text));
        // Reads the text back the other way. getValueForText returns a normalised value, so it
        // must be converted before it is compared with the plain one.
        EXPECT_NEAR (p->convertFrom0to1 (p->getValueForText (c.text)), c.value, 1.0e-3f);
    }
}

} // namespace
