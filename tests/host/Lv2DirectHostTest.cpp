// A host of the LV2 plug-in written straight against the LV2 C API, as the
// smaller hosts are: it loads the binary itself and passes the features and
// options a given host passes. Audacity 3.2 announces its block lengths as
// atom:Int values 8 bytes long with a maximum of 1,048,576; other hosts
// pass 4-byte atom:Int, atom:Long, or nothing at all.
#include "../AllocationCounter.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <malloc.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{

// Port indices of the bundle's description: four audio ports, two DeHarsh
// meters, the latency, free-wheeling and bypass ports, the 31 parameters and
// seven gain-reduction meters.
constexpr uint32_t kFirstPort = 4, kLatency = 6, kEnabled = 8, kFirstControl = 9, kNumPorts = 47;

struct UridMap
{
    std::map<std::string, LV2_URID> ids;
    LV2_URID_Map feature{this,
                         [] (LV2_URID_Map_Handle h, const char* uri) -> LV2_URID
                         {
                             auto& known = static_cast<UridMap*> (h)->ids;
                             return known.emplace (uri, (LV2_URID)known.size() + 1).first->second;
                         }};
    LV2_URID operator() (const char* uri) { return feature.map (feature.handle, uri); }
};

// How a host announces its block lengths.
enum class Announce
{
    nothing,           // no features at all
    int32Blocks,       // atom:Int of 4 bytes, as LV2's atom extension defines it
    audacityBlocks,    // atom:Int of 8 bytes: Audacity's size_t
    longBlocks,        // atom:Long
    unreadableOptions, // right keys, a type and size nobody reads
};

struct HostCase
{
    const char* name;
    Announce announce;
    std::int64_t blockLength;
};

void PrintTo (const HostCase& c, std::ostream* os)
{
    *os << c.name;
}

// The built bundle and renderer by default; KESTRUNE_LV2_BUNDLE and
// KESTRUNE_RENDER in the environment point the tests at installed ones.
juce::String fromEnvironment (const char* name, const char* builtPath)
{
    const char* path = std::getenv (name);
    return juce::String (juce::CharPointer_UTF8 (path != nullptr && *path != 0 ? path : builtPath));
}

juce::String bundlePath()
{
    return fromEnvironment ("KESTRUNE_LV2_BUNDLE", KESTRUNE_BUILT_LV2_BUNDLE);
}

class Lv2Binary
{
public:
    Lv2Binary()
    {
        const auto path = bundlePath() + "/kestrune.so";
        handle = dlopen (path.toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
        if (handle != nullptr)
            if (auto entry = reinterpret_cast<LV2_Descriptor_Function> (dlsym (handle, "lv2_descriptor")))
                descriptor = entry (0);
    }
    ~Lv2Binary()
    {
        if (handle != nullptr)
            dlclose (handle);
    }
    const LV2_Descriptor* descriptor = nullptr;

private:
    void* handle = nullptr;
};

// One instance with the features of the chosen host, its ports connected to
// buffers of the test.
class Instance
{
public:
    Instance (const LV2_Descriptor& d, double rate, Announce announce, std::int64_t blockLength) : descriptor (d)
    {
        const auto atomInt = map (LV2_ATOM__Int), atomLong = map (LV2_ATOM__Long), atomFloat = map (LV2_ATOM__Float);
        const auto keys = {map (LV2_BUF_SIZE__minBlockLength), map (LV2_BUF_SIZE__maxBlockLength),
                           map (LV2_BUF_SIZE__nominalBlockLength)};
        int32 = (std::int32_t)blockLength;
        int64 = blockLength;
        for (const auto key : keys)
        {
            const bool isMin = key == *keys.begin();
            switch (announce)
            {
            case Announce::int32Blocks:
                options.push_back ({LV2_OPTIONS_INSTANCE, 0, key, 4, atomInt, isMin ? &one32 : &int32});
                break;
            case Announce::audacityBlocks:
                options.push_back ({LV2_OPTIONS_INSTANCE, 0, key, 8, atomInt, isMin ? &one64 : &int64});
                break;
            case Announce::longBlocks:
                options.push_back ({LV2_OPTIONS_INSTANCE, 0, key, 8, atomLong, isMin ? &one64 : &int64});
                break;
            case Announce::unreadableOptions:
                options.push_back ({LV2_OPTIONS_INSTANCE, 0, key, 2, atomFloat, &int32});
                break;
            case Announce::nothing:
                break;
            }
        }
        options.push_back ({LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr});

        mapFeature = {LV2_URID__map, &map.feature};
        optionsFeature = {LV2_OPTIONS__options, options.data()};
        boundedFeature = {LV2_BUF_SIZE__boundedBlockLength, nullptr};
        if (announce != Announce::nothing)
            features = {&mapFeature, &optionsFeature, &boundedFeature};
        features.push_back (nullptr);

        handle = descriptor.instantiate (&descriptor, rate, bundlePath().toRawUTF8(), features.data());
        controls.assign (kNumPorts, 0.0f);
    }

    ~Instance()
    {
        if (handle != nullptr)
            descriptor.cleanup (handle);
    }

    bool valid() const { return handle != nullptr; }

    // Connects every port, the controls at the given values (the rest at
    // their defaults), and activates.
    void start (const std::map<uint32_t, float>& values)
    {
        // Defaults of the 31 parameters: enable 1, blend 1, trim 0 per slot;
        // then output and pre gain 0, the multipliers 1, the cutoffs at the
        // ends of their ranges, mix 1 and DeHarsh 0.
        for (uint32_t slot = 0; slot < 7; ++slot)
            controls[kFirstControl + 3 * slot] = controls[kFirstControl + 3 * slot + 1] = 1.0f;
        const float globals[] = {0.0f, 0.0f, 1.0f, 1.0f, 20.0f, 20000.0f, 20.0f, 20000.0f, 1.0f, 0.0f};
        for (uint32_t i = 0; i < 10; ++i)
            controls[kFirstControl + 21 + i] = globals[i];
        controls[kEnabled] = 1.0f;
        for (const auto& [port, value] : values)
            controls[port] = value;
        for (uint32_t port = kFirstPort; port < kNumPorts; ++port)
            descriptor.connect_port (handle, port, &controls[port]);
        descriptor.activate (handle);
    }

    // Runs a stereo signal through in runs of the given length, not in place.
    void process (const juce::AudioBuffer<float>& in, juce::AudioBuffer<float>& out, int runLength)
    {
        out.setSize (2, in.getNumSamples());
        for (int start = 0; start < in.getNumSamples(); start += runLength)
        {
            const auto n = std::min (runLength, in.getNumSamples() - start);
            for (uint32_t ch = 0; ch < 2; ++ch)
            {
                descriptor.connect_port (handle, ch, const_cast<float*> (in.getReadPointer ((int)ch, start)));
                descriptor.connect_port (handle, 2 + ch, out.getWritePointer ((int)ch, start));
            }
            descriptor.run (handle, (uint32_t)n);
        }
    }

    float control (uint32_t port) const { return controls[port]; }
    void setControl (uint32_t port, float value) { controls[port] = value; }

private:
    const LV2_Descriptor& descriptor;
    UridMap map;
    std::int32_t int32 = 0, one32 = 1;
    std::int64_t int64 = 0, one64 = 1;
    std::vector<LV2_Options_Option> options;
    LV2_Feature mapFeature{}, optionsFeature{}, boundedFeature{};
    std::vector<const LV2_Feature*> features;
    LV2_Handle handle = nullptr;
    std::vector<float> controls;
};

juce::AudioBuffer<float> noise (int length)
{
    juce::AudioBuffer<float> b (2, length);
    juce::Random random (7);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < length; ++i)
            b.setSample (ch, i, 0.4f * (random.nextFloat() * 2.0f - 1.0f) * (i % 20000 < 9000 ? 1.0f : 0.2f));
    return b;
}

// kestrune-render's result for the signal with the given settings: written
// as a 32-bit float WAV, rendered, read back.
juce::AudioBuffer<float> render (const juce::AudioBuffer<float>& signal, const juce::StringArray& settings)
{
    const juce::TemporaryFile in (".wav"), out (".wav");
    juce::WavAudioFormat wav;
    {
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (in.getFile().createOutputStream().release(), 44100.0, 2, 32, {}, 0));
        EXPECT_NE (writer, nullptr);
        if (writer == nullptr)
            return {};
        writer->writeFromAudioSampleBuffer (signal, 0, signal.getNumSamples());
    }
    juce::StringArray command{fromEnvironment ("KESTRUNE_RENDER", KESTRUNE_RENDER),
                              in.getFile().getFullPathName(),
                              out.getFile().getFullPathName(),
                              "--force",
                              "--bits",
                              "32f"};
    for (const auto& s : settings)
        command.addArray ({"--set", s});
    juce::ChildProcess renderer;
    EXPECT_TRUE (renderer.start (command));
    const auto text = renderer.readAllProcessOutput();
    EXPECT_EQ (renderer.getExitCode(), 0u) << text;

    juce::AudioBuffer<float> result;
    std::unique_ptr<juce::AudioFormatReader> reader (
        wav.createReaderFor (out.getFile().createInputStream().release(), true));
    EXPECT_NE (reader, nullptr);
    if (reader != nullptr)
    {
        result.setSize ((int)reader->numChannels, (int)reader->lengthInSamples);
        reader->read (&result, 0, result.getNumSamples(), 0, true, true);
    }
    return result;
}

// The heap in use, from the C library's own books: the arena's blocks and
// the large blocks it maps on their own (every buffer of more than 128 kB).
std::size_t heapInUse()
{
    const auto info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

class Lv2DirectHostTest : public testing::TestWithParam<HostCase>
{
protected:
    Lv2Binary binary;
};

// The plug-in, with the settings given as port values, equals the renderer
// with the same settings given on its command line, sample for sample once
// the plug-in's reported latency is taken off; and it does so in runs longer
// than any block it prepares for.
TEST_P (Lv2DirectHostTest, ProcessesAsTheRendererDoes)
{
    ASSERT_NE (binary.descriptor, nullptr);
    Instance instance (*binary.descriptor, 44100.0, GetParam().announce, GetParam().blockLength);
    ASSERT_TRUE (instance.valid());
    // pre_gain, slot 3 off, slot 5's trim, DeHarsh, mix.
    instance.start ({{kFirstControl + 22, 6.0f},
                     {kFirstControl + 6, 0.0f},
                     {kFirstControl + 14, -4.5f},
                     {kFirstControl + 30, 0.6f},
                     {kFirstControl + 29, 0.8f}});

    const auto input = noise (100000);
    juce::AudioBuffer<float> output;
    const auto run = (int)std::min<std::int64_t> (GetParam().blockLength, 20000);
    instance.process (input, output, run);
    const auto latency = (int)instance.control (kLatency);
    EXPECT_GT (latency, 0);

    const auto expected =
        render (input, {"pre_gain=6", "slot2_enabled=off", "slot4_trim=-4.5", "deharsh=0.6", "mix=0.8"});
    ASSERT_EQ (expected.getNumSamples(), input.getNumSamples());
    float worst = 0.0f;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i + latency < output.getNumSamples(); ++i)
            worst = std::max (worst, std::abs (output.getSample (ch, i + latency) - expected.getSample (ch, i)));
    EXPECT_LT (worst, 1.0e-6f);
}

// However large a block the host announces, the processor is prepared for
// a bounded one: its memory is that of a host announcing 512 samples, to
// within a few megabytes.
TEST_P (Lv2DirectHostTest, MemoryDoesNotGrowWithTheAnnouncedBlock)
{
    ASSERT_NE (binary.descriptor, nullptr);
    const auto measure = [this] (Announce announce, std::int64_t blockLength)
    {
        const auto before = heapInUse();
        Instance instance (*binary.descriptor, 44100.0, announce, blockLength);
        EXPECT_TRUE (instance.valid());
        return (double)heapInUse() - (double)before;
    };
    const auto small = measure (Announce::int32Blocks, 512);
    const auto announced = measure (GetParam().announce, GetParam().blockLength);
    RecordProperty ("heap_bytes", juce::String (announced).toStdString());
    EXPECT_LT (announced - small, 4.0 * 1024 * 1024);
}

// Bypassed through the host's enable port, the plug-in delays the input by
// the latency it reports and changes nothing else; switched back on, it
// processes again.
TEST_P (Lv2DirectHostTest, TheEnablePortOnlyBypasses)
{
    ASSERT_NE (binary.descriptor, nullptr);
    Instance instance (*binary.descriptor, 44100.0, GetParam().announce, GetParam().blockLength);
    ASSERT_TRUE (instance.valid());
    instance.start ({{kFirstControl + 22, 12.0f}});
    const auto input = noise (20000);
    juce::AudioBuffer<float> output;
    instance.process (input, output, 4000);
    const auto latency = (int)instance.control (kLatency);

    instance.setControl (kEnabled, 0.0f);
    instance.process (input, output, 1000);
    EXPECT_EQ ((int)instance.control (kLatency), latency);
    float worst = 0.0f;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = latency; i < input.getNumSamples(); ++i)
            worst = std::max (worst, std::abs (output.getSample (ch, i) - input.getSample (ch, i - latency)));
    EXPECT_EQ (worst, 0.0f);

    instance.setControl (kEnabled, 1.0f);
    instance.process (input, output, 1000);
    EXPECT_GT (output.getRMSLevel (0, 10000, 5000), 1.5f * input.getRMSLevel (0, 10000, 5000));
}

// run() allocates nothing, also when its run is longer than the prepared
// block and the controls move.
TEST_P (Lv2DirectHostTest, RunAllocatesNothing)
{
    if (!kestrune::CountAllocations::available())
        GTEST_SKIP() << "a sanitizer build keeps its own allocator";
    ASSERT_NE (binary.descriptor, nullptr);
    Instance instance (*binary.descriptor, 44100.0, GetParam().announce, GetParam().blockLength);
    ASSERT_TRUE (instance.valid());
    instance.start ({});
    const auto input = noise (10000);
    juce::AudioBuffer<float> output (2, input.getNumSamples());
    instance.process (input, output, 5000);

    int allocations = 0;
    for (int k = 0; k < 20; ++k)
    {
        instance.setControl (kFirstControl + 22, (float)(k % 7));
        instance.setControl (kFirstControl + 9, k % 2 == 0 ? 0.0f : 1.0f);
        instance.setControl (kEnabled, k % 5 == 4 ? 0.0f : 1.0f);
        kestrune::CountAllocations counter;
        instance.process (input, output, 10000);
        allocations += counter.count();
    }
    EXPECT_EQ (allocations, 0);
}

INSTANTIATE_TEST_SUITE_P (Hosts, Lv2DirectHostTest,
                          testing::Values (HostCase{"Audacity", Announce::audacityBlocks, 1048576},
                                           HostCase{"NoFeatures", Announce::nothing, 4096},
                                           HostCase{"Int32", Announce::int32Blocks, 256},
                                           HostCase{"Long", Announce::longBlocks, 8192},
                                           HostCase{"UnreadableOptions", Announce::unreadableOptions, 512}),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

// Rates from 8 kHz to 384 kHz instantiate; outside that range the plug-in
// declines, as LV2 lets it.
TEST (Lv2DirectHost, InstantiatesFrom8To384Kilohertz)
{
    Lv2Binary binary;
    ASSERT_NE (binary.descriptor, nullptr);
    struct RateCase
    {
        double rate;
        bool accepted;
    };
    for (const auto c : {RateCase{8000.0, true}, RateCase{44100.0, true}, RateCase{96000.0, true},
                         RateCase{384000.0, true}, RateCase{4000.0, false}, RateCase{768000.0, false}})
    {
        SCOPED_TRACE (c.rate);
        Instance instance (*binary.descriptor, c.rate, Announce::int32Blocks, 512);
        EXPECT_EQ (instance.valid(), c.accepted);
        if (instance.valid())
        {
            instance.start ({});
            const auto input = noise (2000);
            juce::AudioBuffer<float> output;
            instance.process (input, output, 512);
            for (int i = 0; i < output.getNumSamples(); ++i)
                ASSERT_TRUE (std::isfinite (output.getSample (0, i)));
        }
    }
}

} // namespace
