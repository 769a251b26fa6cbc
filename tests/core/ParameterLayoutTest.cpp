#include "core/KestruneProcessor.h"

#include <gtest/gtest.h>

namespace
{

struct ParameterCase
{
    int index;
    const char* id;
    const char* name; // UTF-8
    float min, max, defaultValue;
    float valueAtHalf; // the value at normalised 0.5, after snapping to the step
    const char* defaultText;
};

// Every parameter of the layout, in host order.
std::vector<ParameterCase> expectedParameters()
{
    std::vector<ParameterCase> cases;
    static std::vector<std::string> names; // keeps the composed strings alive
    names.reserve (64);

    for (int i = 0; i < 7; ++i)
    {
        const auto slot = std::to_string (i);
        const auto n = std::to_string (i + 1);
        names.push_back ("slot" + slot + "_enabled");
        names.push_back ("Slot " + n + " Enable");
        cases.push_back ({3 * i, names[names.size() - 2].c_str(), names.back().c_str(), 0.0f, 1.0f, 1.0f, 1.0f, "On"});
        names.push_back ("slot" + slot + "_blend");
        names.push_back ("Slot " + n + " Blend");
        cases.push_back (
            {3 * i + 1, names[names.size() - 2].c_str(), names.back().c_str(), 0.0f, 1.0f, 1.0f, 0.5f, "1.00"});
        names.push_back ("slot" + slot + "_trim");
        names.push_back ("Slot " + n + " Trim");
        cases.push_back (
            {3 * i + 2, names[names.size() - 2].c_str(), names.back().c_str(), -18.0f, 18.0f, 0.0f, 0.0f, "0.0"});
    }

    cases.push_back ({21, "output_gain", "Output Gain", -18.0f, 18.0f, 0.0f, 0.0f, "0.0"});
    cases.push_back ({22, "pre_gain", "Pre Gain", -18.0f, 18.0f, 0.0f, 0.0f, "0.0"});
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
    ASSERT_EQ (params.size(), 31);
    ASSERT_EQ (cases.size(), 31u);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (params[c.index]);
        ASSERT_NE (p, nullptr);
        EXPECT_EQ (p->getParameterID(), juce::String (c.id));
        EXPECT_EQ (p->getName (100), juce::String (juce::CharPointer_UTF8 (c.name)));
        EXPECT_EQ (p->getVersionHint(), 1);
        EXPECT_TRUE (p->isAutomatable());
        EXPECT_FALSE (p->isMetaParameter());
        EXPECT_TRUE (p->getLabel().isEmpty());

        const auto& range = p->getNormalisableRange();
        EXPECT_FLOAT_EQ (range.start, c.min);
        EXPECT_FLOAT_EQ (range.end, c.max);
        EXPECT_FALSE (range.symmetricSkew);
        EXPECT_FLOAT_EQ (p->convertFrom0to1 (p->getDefaultValue()), c.defaultValue);
        EXPECT_NEAR (range.snapToLegalValue (range.convertFrom0to1 (0.5f)), c.valueAtHalf, 1.0e-4f);
        EXPECT_EQ (p->getCurrentValueAsText(), juce::String (c.defaultText));
        EXPECT_FLOAT_EQ (processor.apvts.getRawParameterValue (c.id)->load(), c.defaultValue);
    }
}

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
        auto* p = dynamic_cast<juce::AudioParameterFloat*> (processor.apvts.getParameter (s.id));
        ASSERT_NE (p, nullptr);
        EXPECT_FLOAT_EQ (p->range.interval, s.step);
        EXPECT_FLOAT_EQ (p->range.skew, s.skew);
    }

    EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (processor.apvts.getParameter ("slot3_enabled")), nullptr);
    // The unsnapped midpoints of the skewed ranges.
    auto* hpf = processor.apvts.getParameter ("pre_hpf");
    EXPECT_NEAR (hpf->getNormalisableRange().start +
                     (hpf->getNormalisableRange().end - hpf->getNormalisableRange().start) *
                         std::pow (0.5f, 1.0f / 0.4f),
                 104.85f, 0.01f);
    EXPECT_EQ (processor.apvts.getParameter ("slot7_enabled"), nullptr);
    EXPECT_EQ (processor.apvts.getParameter ("slot7_trim"), nullptr);
}

TEST_F (ParameterLayoutTest, TextConversionUsesTheStepsDecimals)
{
    struct TextCase
    {
        const char* id;
        float value;
        const char* text;
    };
    const TextCase cases[] = {{"output_gain", -6.0f, "-6.0"},
                              {"mix", 0.5f, "0.50"},
                              {"pre_lpf", 5180.0f, "5180"},
                              {"attack_mult", 0.25f, "0.25"}};

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        auto* p = processor.apvts.getParameter (c.id);
        EXPECT_EQ (p->getText (p->convertTo0to1 (c.value), 100), juce::String (c.text));
        EXPECT_NEAR (p->convertFrom0to1 (p->getValueForText (c.text)), c.value, 1.0e-3f);
    }
}

} // namespace
