#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>

namespace
{

// Which bundle to load, named by the environment so that the same host test
// checks the built and the installed plug-ins.
struct FormatCase
{
    const char* format;
    const char* environmentVariable;
    const char* builtBundle;
};

std::unique_ptr<juce::AudioPluginFormat> makeFormat (const juce::String& name)
{
    if (name == "VST3")
        return std::make_unique<juce::VST3PluginFormat>();
    return std::make_unique<juce::LV2PluginFormat>();
}

void PrintTo (const FormatCase& c, std::ostream* os)
{
    *os << c.format;
}

class PluginHostTest : public testing::TestWithParam<FormatCase>
{
protected:
    void SetUp() override
    {
        const char* path = std::getenv (GetParam().environmentVariable);
        if (path == nullptr || *path == 0)
            path = GetParam().builtBundle;
        const juce::File bundle (
            juce::File::getCurrentWorkingDirectory().getChildFile (juce::String (juce::CharPointer_UTF8 (path))));
        juce::String identifier = bundle.getFullPathName();

        format = makeFormat (GetParam().format);

        // LV2 hosts find plug-ins by URI on their search path, not by file.
        if (juce::String (GetParam().format) == "LV2")
        {
            const auto uris = format->searchPathsForPlugins (
                juce::FileSearchPath (bundle.getParentDirectory().getFullPathName()), true, false);
            ASSERT_TRUE (uris.contains (KESTRUNE_LV2_URI)) << uris.joinIntoString (", ");
            identifier = KESTRUNE_LV2_URI;
        }

        juce::OwnedArray<juce::PluginDescription> found;
        format->findAllTypesForFile (found, identifier);
        ASSERT_EQ (found.size(), 1) << "no plug-in in " << path;
        description = *found[0];

        juce::String error;
        instance = format->createInstanceFromDescription (description, 44100.0, 512, error);
        ASSERT_NE (instance, nullptr) << error;
    }

    std::unique_ptr<juce::AudioPluginFormat> format;
    juce::PluginDescription description;
    std::unique_ptr<juce::AudioPluginInstance> instance;
};

TEST_P (PluginHostTest, ShowsTheThirtyOneParametersWithTheirNamesAndDefaults)
{
    EXPECT_EQ (description.name, "kestrune");
    EXPECT_FALSE (description.isInstrument);

    struct Expected
    {
        int index;
        const char* name;
        const char* defaultText;
    };
    const Expected expected[] = {{0, "Slot 1 Enable", nullptr},
                                 {1, "Slot 1 Blend", "1.00"},
                                 {2, "Slot 1 Trim", "0.0"},
                                 {20, "Slot 7 Trim", "0.0"},
                                 {21, "Output Gain", "0.0"},
                                 {22, "Pre Gain", "0.0"},
                                 {23, "Attack \xc3\x97", "1.00"},
                                 {24, "Release \xc3\x97", "1.00"},
                                 {25, "Pre HPF", "20"},
                                 {26, "Pre LPF", "20000"},
                                 {27, "Post HPF", "20"},
                                 {28, "Post LPF", "20000"},
                                 {29, "Mix", "1.00"},
                                 {30, "DeHarsh", "0.00"}};

    // A host may add parameters of its own (a bypass, say) after the plug-in's.
    const auto& params = instance->getParameters();
    ASSERT_GE (params.size(), 31);

    // VST3 keeps the plug-in's parameter order; JUCE's LV2 host lists the
    // parameters in its own order, so they are found by name there.
    const bool ordered = juce::String (GetParam().format) == "VST3";
    std::map<juce::String, juce::AudioProcessorParameter*> byName;
    for (auto* p : params)
        byName[p->getName (100)] = p;

    for (const auto& e : expected)
    {
        SCOPED_TRACE (e.name);
        const juce::String name (juce::CharPointer_UTF8 (e.name));
        ASSERT_EQ (byName.count (name), 1u);
        auto* p = byName[name];
        if (ordered)
        {
            EXPECT_EQ (p, params[e.index]);
        }
        if (e.defaultText != nullptr)
        {
            EXPECT_NEAR (p->getText (p->getDefaultValue(), 100).getDoubleValue(),
                         juce::String (e.defaultText).getDoubleValue(), 1.0e-6);
        }
    }

    // VST3 carries the skewed ranges: normalised 0.5 on a high-pass is about
    // 105 Hz. LV2 describes plain minimum and maximum, so a host maps linearly.
    auto* hpf = byName["Pre HPF"];
    EXPECT_NEAR (hpf->getText (0.5f, 100).getFloatValue(), ordered ? 105.0f : 260.0f, 0.6f);
    EXPECT_NEAR (hpf->getText (1.0f, 100).getFloatValue(), 500.0f, 0.6f);
}

TEST_P (PluginHostTest, ProcessesABlockOfAudio)
{
    instance->enableAllBuses();
    instance->setPlayConfigDetails (2, 2, 44100.0, 512);
    instance->prepareToPlay (44100.0, 512);

    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    float inputEnergy = 0.0f, outputEnergy = 0.0f;
    for (int block = 0; block < 40; ++block)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
                buffer.setSample (ch, i, 0.25f * std::sin (0.0627f * (float)(block * 512 + i)));
        inputEnergy += buffer.getRMSLevel (0, 0, 512);
        instance->processBlock (buffer, midi);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
                ASSERT_TRUE (std::isfinite (buffer.getSample (ch, i)));
        outputEnergy += buffer.getRMSLevel (0, 0, 512);
    }
    instance->releaseResources();

    EXPECT_GT (outputEnergy, 0.1f * inputEnergy);
}

INSTANTIATE_TEST_SUITE_P (Formats, PluginHostTest,
                          testing::Values (FormatCase{"VST3", "KESTRUNE_VST3_BUNDLE", KESTRUNE_BUILT_VST3_BUNDLE},
                                           FormatCase{"LV2", "KESTRUNE_LV2_BUNDLE", KESTRUNE_BUILT_LV2_BUNDLE}),
                          [] (const auto& testInfo) { return std::string (testInfo.param.format); });

} // namespace
