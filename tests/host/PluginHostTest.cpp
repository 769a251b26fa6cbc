#include "../AllocationCounter.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <vector>

namespace juce
{
// JUCE's own message pump step (juce_events); modal loops are disabled in this
// build, so the test drives the message queue with it directly.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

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

// The display names of the plug-in's 31 parameters, in the processor's order.
std::vector<juce::String> pluginParameterNames()
{
    std::vector<juce::String> names;
    for (int n = 1; n <= 7; ++n)
        for (const char* what : {" Enable", " Blend", " Trim"})
            names.push_back ("Slot " + juce::String (n) + what);
    for (const char* name : {"Output Gain", "Pre Gain", "Attack \xc3\x97", "Release \xc3\x97", "Pre HPF", "Pre LPF",
                             "Post HPF", "Post LPF", "Mix", "DeHarsh"})
        names.push_back (juce::String (juce::CharPointer_UTF8 (name)));
    return names;
}

std::map<juce::String, juce::AudioProcessorParameter*> parametersByName (juce::AudioPluginInstance& instance)
{
    std::map<juce::String, juce::AudioProcessorParameter*> byName;
    for (auto* p : instance.getParameters())
        byName[p->getName (100)] = p;
    return byName;
}

// The latency the processor must report: its 2x oversampler's (one stage of
// half-band equiripple FIR filters at maximum quality, fractional latency
// kept) rounded to whole host samples at host rates up to 50 kHz, else 0.
int expectedLatency (double rate)
{
    if (rate > 50000.0)
        return 0;
    juce::dsp::Oversampling<float> oversampling (2, 1, juce::dsp::Oversampling<float>::filterHalfBandFIREquiripple,
                                                 true, false);
    oversampling.initProcessing (512);
    return juce::roundToInt (oversampling.getLatencyInSamples());
}

// As a host prepares a plug-in. (Setting the play configuration first would
// make JUCE's VST3 host skip the new setup as already done, and the plug-in
// would then see blocks larger than it was told about.)
void prepare (juce::AudioPluginInstance& instance, double rate, int blockSize)
{
    instance.enableAllBuses();
    instance.prepareToPlay (rate, blockSize);
}

// A JUCE VST3 plug-in on Linux reports a new latency from its own message
// thread, and the host takes the report on its message thread: the host's
// message loop runs until the report is in, for a second at most.
int reportedLatency (juce::AudioPluginInstance& instance, int expected)
{
    const auto end = juce::Time::getMillisecondCounter() + 1000;
    while (instance.getLatencySamples() != expected && juce::Time::getMillisecondCounter() < end)
        if (!juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
    return instance.getLatencySamples();
}

// Runs a whole signal through the instance in host blocks of the given size.
void processInBlocks (juce::AudioPluginInstance& instance, juce::AudioBuffer<float>& signal, int blockSize)
{
    juce::MidiBuffer midi;
    for (int start = 0; start < signal.getNumSamples(); start += blockSize)
    {
        const int length = std::min (blockSize, signal.getNumSamples() - start);
        juce::AudioBuffer<float> block (signal.getArrayOfWritePointers(), signal.getNumChannels(), start, length);
        instance.processBlock (block, midi);
        midi.clear();
    }
}

void processSilence (juce::AudioPluginInstance& instance, int samples, int blockSize)
{
    juce::AudioBuffer<float> silence (2, samples);
    silence.clear();
    processInBlocks (instance, silence, blockSize);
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

        instance = createInstance();
        ASSERT_NE (instance, nullptr);
    }

    std::unique_ptr<juce::AudioPluginInstance> createInstance()
    {
        juce::String error;
        auto created = format->createInstanceFromDescription (description, 44100.0, 512, error);
        EXPECT_NE (created, nullptr) << error;
        return created;
    }

    bool isVst3() const { return juce::String (GetParam().format) == "VST3"; }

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

TEST_P (PluginHostTest, EveryParameterSetThroughTheHostSurvivesAStateRoundTrip)
{
    prepare (*instance, 44100.0, 512);
    auto byName = parametersByName (*instance);

    // Distinct values away from every default, where a step of the skewed
    // cutoff ranges is small in normalised terms; a switch flips (VST3 hosts
    // see a switch as a parameter of two steps).
    std::map<juce::String, float> wanted;
    int k = 0;
    for (const auto& name : pluginParameterNames())
    {
        ASSERT_EQ (byName.count (name), 1u) << name;
        auto* p = byName[name];
        const bool isSwitch = p->isBoolean() || p->getNumSteps() == 2;
        const float value =
            isSwitch ? (p->getDefaultValue() > 0.5f ? 0.0f : 1.0f) : 0.3f + std::fmod (0.137f * (float)++k, 0.6f);
        p->setValueNotifyingHost (value);
        wanted[name] = value;
    }
    // An LV2 plug-in takes parameter changes with the next block it runs.
    processSilence (*instance, 2048, 512);

    // The host's view of a parameter is the value it sent; the plug-in snaps
    // stepped values, so what it restores is compared within a step, and a
    // second generation restored from the first must agree exactly.
    const auto restoreInto = [this] (juce::AudioPluginInstance& from)
    {
        juce::MemoryBlock state;
        from.getStateInformation (state);
        EXPECT_GT (state.getSize(), 0u);
        auto fresh = createInstance();
        prepare (*fresh, 44100.0, 512);
        fresh->setStateInformation (state.getData(), (int)state.getSize());
        processSilence (*fresh, 2048, 512);
        return fresh;
    };
    auto first = restoreInto (*instance);
    auto second = restoreInto (*first);

    auto firstByName = parametersByName (*first);
    auto secondByName = parametersByName (*second);
    for (const auto& [name, value] : wanted)
    {
        SCOPED_TRACE (name);
        ASSERT_EQ (firstByName.count (name), 1u);
        ASSERT_EQ (secondByName.count (name), 1u);
        EXPECT_NEAR (firstByName[name]->getValue(), value, 0.006f);
        EXPECT_EQ (secondByName[name]->getValue(), firstByName[name]->getValue());
    }
}

// At "Mix" 0 the output is the input delayed by the reported latency, at
// every host rate and block size; the wet path still runs and must stay
// finite, or the non-finite guard would silence the dry signal with it.
TEST_P (PluginHostTest, ReportsTheProcessorsLatencyAtEveryRateAndBlockSize)
{
    auto byName = parametersByName (*instance);
    ASSERT_EQ (byName.count ("Mix"), 1u);

    for (const double rate : {44100.0, 48000.0, 88200.0, 96000.0, 192000.0})
        for (const int blockSize : {1, 2, 7, 16, 17, 64, 100, 512, 1000, 4096, 8192})
        {
            SCOPED_TRACE (juce::String (rate) + " Hz, blocks of " + juce::String (blockSize));
            prepare (*instance, rate, blockSize);
            // JUCE's LV2 host writes a parameter to its control port with
            // the next block, and its prepareToPlay makes a new instance
            // from the ports' values, dropping a change not yet written:
            // the value is set once the instance is prepared.
            byName["Mix"]->setValueNotifyingHost (0.0f);
            // Past the 20 ms mix ramp an LV2 plug-in starts when it first sees the value.
            processSilence (*instance, (int)(0.03 * rate), blockSize);

            const int latency = expectedLatency (rate);
            EXPECT_EQ (reportedLatency (*instance, latency), latency);

            // An impulse on the left, a sine on the right.
            const int length = latency + 2 * blockSize + 64;
            juce::AudioBuffer<float> signal (2, length);
            signal.clear();
            signal.setSample (0, 0, 1.0f);
            for (int i = 0; i < length; ++i)
                signal.setSample (1, i, 0.5f * std::sin (0.05f * (float)i));
            juce::AudioBuffer<float> input (signal);
            processInBlocks (*instance, signal, blockSize);

            const auto* left = signal.getReadPointer (0);
            const auto peak = (int)(std::max_element (left, left + length,
                                                      [] (float a, float b) { return std::abs (a) < std::abs (b); }) -
                                    left);
            EXPECT_EQ (peak, instance->getLatencySamples());
            EXPECT_NEAR (left[peak], 1.0f, 1.0e-5f);
            float worst = 0.0f;
            for (int i = latency; i < length; ++i)
                worst = std::max (worst, std::abs (signal.getSample (1, i) - input.getSample (1, i - latency)));
            EXPECT_LT (worst, 1.0e-5f);
        }
}

// The processor's own path allocates nothing, and neither does JUCE's LV2
// wrapper around it. JUCE 7.0.5's VST3 wrapper allocates a few small blocks
// per processed block itself, so the VST3 build is only held to that.
TEST_P (PluginHostTest, ProcessingAllocatesNothingInTheLv2Build)
{
    if (!kestrune::CountAllocations::available())
        GTEST_SKIP() << "a sanitizer build keeps its own allocator";

    prepare (*instance, 44100.0, 512);
    auto byName = parametersByName (*instance);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    int allocations = 0;
    constexpr int blocks = 400;
    for (int block = 0; block < blocks + 40; ++block)
    {
        // Automation between blocks, as a host delivers it.
        byName["Pre Gain"]->setValueNotifyingHost ((float)(block % 17) / 16.0f);
        byName["Slot 3 Enable"]->setValueNotifyingHost ((block / 50) % 2 == 0 ? 1.0f : 0.0f);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
                buffer.setSample (ch, i, 0.3f * std::sin (0.031f * (float)(block * 512 + i)));

        kestrune::CountAllocations counter;
        instance->processBlock (buffer, midi);
        // The first blocks may set up what the wrappers keep.
        if (block >= 40)
            allocations += counter.count();
    }

    if (isVst3())
    {
        RecordProperty ("vst3_allocations_per_block", juce::String ((double)allocations / blocks, 2).toStdString());
        EXPECT_LE (allocations, 4 * blocks);
    }
    else
    {
        EXPECT_EQ (allocations, 0);
    }
}

INSTANTIATE_TEST_SUITE_P (Formats, PluginHostTest,
                          testing::Values (FormatCase{"VST3", "KESTRUNE_VST3_BUNDLE", KESTRUNE_BUILT_VST3_BUNDLE},
                                           FormatCase{"LV2", "KESTRUNE_LV2_BUNDLE", KESTRUNE_BUILT_LV2_BUNDLE}),
                          [] (const auto& testInfo) { return std::string (testInfo.param.format); });

} // namespace
