// The renderer's file handling with the real binary: every format and depth
// through libsndfile, broken inputs, full disks, files that are not regular,
// signals, two renders racing for one OUT, and batches.

#include "RenderFixture.h"

using namespace renderTest;

#include <sndfile.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// What libsndfile reports about one file. A file that would not open keeps opened false and an
// empty buffer, so a test should check opened before it trusts the rest; an empty but valid file
// has opened true.
struct SoundFile
{
    bool opened = false;
    int format = 0;
    int rate = 0;
    juce::AudioBuffer<float> samples;
};

// Opens the file through libsndfile, reads it in one go as interleaved floats and splits these
// into channels. Integer samples arrive scaled to about -1 to 1, so one comparison in floats
// serves every depth.
SoundFile readSound (const juce::File& file)
{
    SoundFile sound;
    SF_INFO info{};
    auto* handle = sf_open (file.getFullPathName().toRawUTF8(), SFM_READ, &info);
    if (handle == nullptr)
        return sound;
    sound.opened = true;
    // The container and the sample type together in one value, so comparing it with a case's
    // constant checks both at once.
    sound.format = info.format;
    sound.rate = info.samplerate;
    // Sized from the length the header states, in samples rather than frames: 72000 stereo frames
    // need 144000 floats.
    std::vector<float> interleaved ((size_t)(info.frames * info.channels));
    const auto frames = sf_readf_float (handle, interleaved.data(), info.frames);
    sf_close (handle);
    // The buffer takes the number of frames that were decoded, not the number the header promised.
    // Length checks in the tests therefore measure real audio, even where the stated length is
    // wrong or only an estimate.
    sound.samples.setSize (info.channels, (int)frames);
    for (int i = 0; i < (int)frames; ++i)
        for (int ch = 0; ch < info.channels; ++ch)
            sound.samples.setSample (ch, i, interleaved[(size_t)(i * info.channels + ch)]);
    return sound;
}

// The reverse of readSound: interleaves the channels and lets libsndfile encode them. It returns
// void because googletest's ASSERT macros need that, and such a failure leaves only this function;
// the calling test is marked as failed but goes on.
void writeSound (const juce::File& file, const juce::AudioBuffer<float>& samples, int rate, int format)
{
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = samples.getNumChannels();
    info.format = format;
    auto* handle = sf_open (file.getFullPathName().toRawUTF8(), SFM_WRITE, &info);
    // With a null handle, sf_strerror gives the reason the last open failed, such as a format and
    // rate that do not go together.
    ASSERT_NE (handle, nullptr) << sf_strerror (nullptr);
    std::vector<float> interleaved ((size_t)(samples.getNumSamples() * info.channels));
    for (int i = 0; i < samples.getNumSamples(); ++i)
        for (int ch = 0; ch < info.channels; ++ch)
            interleaved[(size_t)(i * info.channels + ch)] = samples.getSample (ch, i);
    // The count here is in frames, not single samples, so it does not include the factor for the
    // channels.
    ASSERT_EQ (sf_writef_float (handle, interleaved.data(), samples.getNumSamples()), samples.getNumSamples());
    // Closing is part of writing: encoders flush their last block and headers get their final
    // lengths here, so the file is complete only once this has succeeded.
    ASSERT_EQ (sf_close (handle), 0);
}

// The raw bytes of a file, for tests that cut or damage a good one. A file that does not exist
// gives an empty block.
juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock data;
    file.loadFileAsData (data);
    return data;
}

// Only the container's bits; each FLAC case ORs in its own depth.
constexpr int kFlacInteger = SF_FORMAT_FLAC;

// One format to send through the renderer. The extension names both input and output, so plain WAV
// and WAVEX share "wav" and the renderer has to take the difference from the input itself.
struct FormatCase
{
    const char* extension;
    int format;
    double tolerance; // largest difference from the processor's output; < 0: lossy, judged by its error's level
};

//==============================================================================
TEST_F (RenderBinary, EveryFormatAndDepthRoundTrips)
{
    // Each input is written in the format and depth, rendered with no
    // format options (so both are kept), and read back.
    const FormatCase cases[] = {
        {"wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 1.0 / 128},
        {"wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1.0 / 32768},
        {"wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 1.0 / 8388608},
        {"wav", SF_FORMAT_WAV | SF_FORMAT_PCM_32, 1.0e-6},
        {"wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 0.0},
        {"wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_16, 1.0 / 32768},
        {"wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, 1.0 / 8388608},
        {"wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_32, 1.0e-6},
        {"wav", SF_FORMAT_WAVEX | SF_FORMAT_FLOAT, 0.0},
        {"w64", SF_FORMAT_W64 | SF_FORMAT_PCM_16, 1.0 / 32768},
        {"w64", SF_FORMAT_W64 | SF_FORMAT_PCM_24, 1.0 / 8388608},
        {"w64", SF_FORMAT_W64 | SF_FORMAT_PCM_32, 1.0e-6},
        {"w64", SF_FORMAT_W64 | SF_FORMAT_FLOAT, 0.0},
        {"rf64", SF_FORMAT_RF64 | SF_FORMAT_PCM_16, 1.0 / 32768},
        {"rf64", SF_FORMAT_RF64 | SF_FORMAT_PCM_24, 1.0 / 8388608},
        {"rf64", SF_FORMAT_RF64 | SF_FORMAT_PCM_32, 1.0e-6},
        {"rf64", SF_FORMAT_RF64 | SF_FORMAT_FLOAT, 0.0},
        {"aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_S8, 1.0 / 128},
        {"aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 1.0 / 32768},
        {"aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 1.0 / 8388608},
        {"aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_32, 1.0e-6},
        {"flac", kFlacInteger | SF_FORMAT_PCM_S8, 1.0 / 128},
        {"flac", kFlacInteger | SF_FORMAT_PCM_16, 1.0 / 32768},
        {"flac", kFlacInteger | SF_FORMAT_PCM_24, 1.0 / 8388608},
        {"ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, -1.0},
        {"opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, -1.0},
        {"mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, -1.0},
    };

    constexpr int rate = 48000; // one Opus takes
    // 72000 frames, which is one and a half seconds.
    const auto source = programme (2, rate * 3 / 2, rate);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.extension) + " " + juce::String::toHexString (c.format));
        const auto in = file (juce::String ("in.") + c.extension);
        const auto out = file (juce::String ("out.") + c.extension);
        // Nine cases share the names in.wav and out.wav. A leftover output would make the next
        // render refuse to start, as it is run without --force.
        in.deleteFile();
        out.deleteFile();
        writeSound (in, source, rate, c.format);
        // The reference is the input as it reads back, not the source: writing has already rounded
        // it or, for a lossy format, changed it. What is measured below is then the error of the
        // render's own output step.
        const auto original = readSound (in);
        ASSERT_TRUE (original.opened);

        const auto result = render (in, out);
        ASSERT_EQ (result.exitCode, 0) << result.output;
        const auto rendered = readSound (out);
        ASSERT_TRUE (rendered.opened);
        EXPECT_EQ (rendered.format, c.format);
        EXPECT_EQ (rendered.rate, rate);
        ASSERT_EQ (rendered.samples.getNumChannels(), 2);
        // Lossy formats are held to this too, so the padding an encoder adds must not show up as
        // extra frames.
        ASSERT_EQ (rendered.samples.getNumSamples(), original.samples.getNumSamples());

        // The empty last argument means no parameter is changed, which matches a render without
        // options.
        const auto expected = processDirectly (original.samples, rate, 512, {});
        // Gathered in one pass for both kinds of format: the worst difference judges the lossless
        // ones, the ratio of the two powers the lossy ones. An error a quarter as large as the
        // signal has a sixteenth of its power, -12.04 dB, and just passes the -12 dB limit.
        double worst = 0.0, errorPower = 0.0, signalPower = 0.0;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < expected.getNumSamples(); ++i)
            {
                const auto e = (double)expected.getSample (ch, i);
                const auto d = (double)rendered.samples.getSample (ch, i) - e;
                worst = std::max (worst, std::abs (d));
                errorPower += d * d;
                signalPower += e * e;
            }
        // A tolerance of 0.0, used for the float formats, asks for identical samples. For 32-bit
        // integers the limit is 1.0e-6 rather than their own step, as a float near full scale
        // carries only about 24 bits.
        if (c.tolerance >= 0.0)
        {
            // Rounding to the format's step is half a step; the processor's
            // own float result may sit on the other side of it.
            EXPECT_LE (worst, c.tolerance);
        }
        else
        {
            // A lossy codec at its default quality keeps the waveform, in
            // time, well below the signal.
            EXPECT_LT (10.0 * std::log10 (errorPower / signalPower), -12.0);
        }
    }
}

TEST_F (RenderBinary, DepthAndFormatAreChosenByOptionsAndExtension)
{
    // The input is 32-bit integer at 44100 Hz on purpose: the depth shows whether it is kept,
    // reduced or overridden, and the rate is one that Opus refuses further down.
    const auto in = file ("in.wav");
    writeSound (in, programme (2, 20000, 44100.0), 44100, SF_FORMAT_WAV | SF_FORMAT_PCM_32);

    // One output name with its options and the format that must come out. Without options the
    // extension picks the container and the input's depth is kept where it fits: b.flac drops to
    // 24 bits, as FLAC is refused 32. With --format even the extension .data is accepted.
    struct ChoiceCase
    {
        const char* out;
        juce::StringArray args;
        int format;
    };
    const ChoiceCase cases[] = {
        {"a.wav", {}, SF_FORMAT_WAV | SF_FORMAT_PCM_32}, // 32-bit integers stay integers
        {"b.flac", {}, SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
        {"c.aiff", {"--bits", "32"}, SF_FORMAT_AIFF | SF_FORMAT_PCM_32},
        {"d.w64", {"--bits", "32f"}, SF_FORMAT_W64 | SF_FORMAT_FLOAT},
        {"e.rf64", {"--bits", "16"}, SF_FORMAT_RF64 | SF_FORMAT_PCM_16},
        {"f.data", {"--format", "wavex", "--bits", "24"}, SF_FORMAT_WAVEX | SF_FORMAT_PCM_24},
        {"g.ogg", {}, SF_FORMAT_OGG | SF_FORMAT_VORBIS},
        {"h.mp3", {}, SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.out);
        const auto result = render (in, file (c.out), c.args);
        ASSERT_EQ (result.exitCode, 0) << result.output;
        const auto rendered = readSound (file (c.out));
        EXPECT_EQ (rendered.format, c.format);
        // Also true of the Ogg and MP3 outputs, whose decoded length must be exactly the input's.
        EXPECT_EQ (rendered.samples.getNumSamples(), 20000);
    }

    // Refused as a command line the output cannot take: status 2, no file.
    const auto before = fileNames();
    // Requests that fail on the command line's meaning rather than on a file. The Opus row has no
    // wrong option: it is refused because in.wav runs at 44100 Hz.
    const struct
    {
        const char* out;
        juce::StringArray args;
        const char* message;
    } refused[] = {
        {"x.mp4", {}, "cannot tell which format to write"},
        {"noextension", {}, "cannot tell which format to write"},
        {"x.flac", {"--bits", "32"}, "flac cannot hold 32-bit samples"},
        {"x.ogg", {"--bits", "16"}, "ogg cannot hold 16-bit samples (none: it is a lossy format)"},
        {"x.opus", {}, "Opus takes only"},
    };
    for (const auto& c : refused)
    {
        SCOPED_TRACE (c.out);
        const auto result = render (in, file (c.out), c.args);
        EXPECT_EQ (result.exitCode, 2) << result.output;
        EXPECT_TRUE (result.output.contains (c.message)) << result.output;
        // Trimming takes off the final line break, so any break still found means the message ran
        // to more than one line.
        EXPECT_EQ (result.output.trimEnd().indexOfChar ('\n'), -1) << result.output;
        EXPECT_EQ (fileNames(), before);
    }
}

//==============================================================================
TEST_F (RenderBinary, BrokenInputsAreOneLineErrorsWithNoFile)
{
    constexpr int rate = 48000;
    const auto source = programme (2, rate, rate);
    // Writes an intact file in the given format and hands back its bytes. The file itself stays in
    // the folder under a "good-" name, which is why the listing to compare against is taken only
    // after all of these calls.
    const auto good = [&] (const char* name, int format)
    {
        const auto f = file (juce::String ("good-") + name);
        writeSound (f, source, rate, format);
        return bytesOf (f);
    };
    // Keeps the first bytes of the data, as a broken-off copy would. The limit by std::min stops a
    // size larger than the data from reading past its end.
    const auto cut = [] (const juce::MemoryBlock& data, size_t size)
    { return juce::MemoryBlock (data.getData(), std::min (size, data.getSize())); };
    // Takes its data by value, so the good bytes stay intact: the FLAC, for one, is used both cut
    // and corrupted.
    const auto corrupt = [] (juce::MemoryBlock data)
    {
        // 2 kB a third of the way in, as a bad sector or a broken download
        // would leave them: enough to hit an MP3 frame's header, as an MP3
        // has no checksum to show a damaged frame's data.
        auto* bytes = static_cast<unsigned char*> (data.getData());
        // XOR with a value other than zero changes every byte it touches, whatever was there. The
        // data must hold at least 3072 bytes for the damaged stretch to fit: a third of that is
        // 1024, and 1024 + 2048 ends exactly at the end.
        for (size_t i = data.getSize() / 3; i < data.getSize() / 3 + 2048; ++i)
            bytes[i] ^= 0x5a;
        return data;
    };

    // The 16-bit depth gives the frame number that cut.wav expects. 48000 frames of 4 bytes and a
    // 44-byte header make 192044 bytes; half is 96022, of which 95978 are audio, and that holds
    // 23994 whole frames. A change of length, depth or channels changes the number.
    const auto wav = good ("a.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    const auto aiff = good ("a.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24);
    const auto w64 = good ("a.w64", SF_FORMAT_W64 | SF_FORMAT_PCM_24);
    const auto rf64 = good ("a.rf64", SF_FORMAT_RF64 | SF_FORMAT_FLOAT);
    const auto flac = good ("a.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    const auto ogg = good ("a.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS);
    const auto opus = good ("a.opus", SF_FORMAT_OGG | SF_FORMAT_OPUS);
    const auto mp3 = good ("a.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III);

    juce::MemoryBlock noise (4096);
    // A fixed seed makes the noise the same on every run, so it cannot by chance look like audio
    // on one run and not on another.
    juce::Random random (7);
    random.fillBitsRandomly (noise.getData(), noise.getSize());

    juce::AudioBuffer<float> withNan (source);
    // Needs a float format, as integer samples cannot hold a NaN. The indices here count from 0
    // while the message counts channels from 1 and frames from 0: channel index 1, frame 1234 is
    // reported as frame 1234, channel 2.
    withNan.setSample (1, 1234, std::numeric_limits<float>::quiet_NaN());
    writeSound (file ("nan.wav"), withNan, rate, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    juce::AudioBuffer<float> withInf (source);
    withInf.setSample (0, 777, std::numeric_limits<float>::infinity());
    writeSound (file ("inf.flac.wav"), withInf, rate, SF_FORMAT_WAVEX | SF_FORMAT_FLOAT);

    // Each row is an input file, its bytes and a part of the message it must cause. Empty data
    // means the file is made elsewhere: nan.wav and inf.flac.wav are written above, empty.wav is
    // created in the loop below.
    const struct
    {
        const char* name;
        juce::MemoryBlock data;
        const char* message;
    } cases[] = {
        {"cut.wav", cut (wav, wav.getSize() / 2), "is damaged: it breaks off at frame 23994, before the end"},
        {"header-only.wav", cut (wav, 60), "is damaged: it breaks off at frame"},
        {"cut.aiff", cut (aiff, aiff.getSize() / 2), "is damaged: it breaks off at frame"},
        {"header-only.aiff", cut (aiff, 80), "is damaged: it breaks off at frame"},
        {"cut.w64", cut (w64, w64.getSize() / 2), "is damaged: it breaks off at frame"},
        {"cut.rf64", cut (rf64, rf64.getSize() / 2), "is damaged: it breaks off at frame"},
        {"cut.flac", cut (flac, flac.getSize() / 2), "is damaged: it cannot be decoded at frame"},
        {"corrupt.flac", corrupt (flac), "is damaged: it cannot be decoded at frame"},
        {"header-only.flac", cut (flac, 200), "is damaged: it cannot be decoded at frame 0"},
        {"cut.ogg", cut (ogg, ogg.getSize() / 2), "is damaged: its length cannot be read"},
        {"corrupt.ogg", corrupt (ogg), "is damaged: it cannot be decoded: pages of its stream are missing or corrupt"},
        {"cut.opus", cut (opus, opus.getSize() / 2), "is damaged: its length cannot be read"},
        {"corrupt.opus", corrupt (opus), "is damaged: it breaks off at frame"},
        {"cut.mp3", cut (mp3, mp3.getSize() / 2), "is damaged: it breaks off at frame"},
        {"corrupt.mp3", corrupt (mp3), "is damaged: it cannot be decoded at frame"},
        {"header-only.mp3", cut (mp3, 200), "is not a readable audio file"},
        {"empty.wav", {}, "is empty"},
        {"text.flac", juce::MemoryBlock ("this is not audio\n", 18), "is not a readable audio file"},
        {"noise.mp3", noise, "is not a readable audio file"},
        {"nan.wav", {}, "holds a NaN sample at frame 1234, channel 2 (--allow-nonfinite renders it anyway)"},
        {"inf.flac.wav", {}, "holds a infinite sample at frame 777, channel 1"},
    };
    for (const auto& c : cases)
    {
        // Without this check the rows with no data would overwrite nan.wav and inf.flac.wav with
        // nothing.
        if (c.data.getSize() > 0)
        {
            ASSERT_TRUE (file (c.name).replaceWithData (c.data.getData(), c.data.getSize()));
        }
        // Creating a file that already exists succeeds and leaves it alone, so repeating this for
        // each row does no harm.
        ASSERT_TRUE (file ("empty.wav").create());
    }

    // Taken once every input is in place, so a difference later can only come from a render.
    const auto before = fileNames();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The added .wav gives each output a format the renderer can tell, so that the input is
        // the only thing wrong.
        const auto result = render (file (c.name), file (juce::String ("out-") + c.name + ".wav"));
        EXPECT_EQ (result.exitCode, 1) << result.output;
        // The message has to open with the input's path, so the user sees which file is damaged.
        EXPECT_TRUE (result.output.startsWith ("kestrune-render: " + file (c.name).getFullPathName())) << result.output;
        EXPECT_TRUE (result.output.contains (c.message)) << result.output;
        EXPECT_EQ (result.output.trimEnd().indexOfChar ('\n'), -1) << result.output;
        EXPECT_EQ (fileNames(), before);
    }

    // An MP3 without the encoder's frame count (no Xing, Info or VBRI
    // frame) has only an estimated length: rendered as long as it decodes.
    {
        auto untagged = mp3;
        auto* bytes = static_cast<char*> (untagged.getData());
        // The tag sits in the first frame, so a search of the first 1024 bytes is enough and will
        // not hit the same letters by chance deep in the audio.
        const auto size = (int)std::min<size_t> (untagged.getSize(), 1024);
        // Built with an explicit length because the bytes contain zeros, at which a plain C string
        // would end.
        const std::string head (bytes, (size_t)size);
        // find returns npos, the largest size_t, when a name is absent. The smaller of the two is
        // therefore the one that was found, and npos is left only if neither is there.
        const auto tag = std::min (head.find ("Info"), head.find ("Xing"));
        ASSERT_NE (tag, std::string::npos);
        // Four bytes replace four bytes, so the frame keeps its size and the frames after it stay
        // where they were; only the tag is no longer recognised.
        std::memcpy (bytes + tag, "None", 4);
        ASSERT_TRUE (file ("untagged.mp3").replaceWithData (untagged.getData(), untagged.getSize()));
        // The expected length is what libsndfile decodes, not 48000: without the tag nothing tells
        // a decoder how much of the audio is the encoder's padding.
        const auto decoded = readSound (file ("untagged.mp3"));
        ASSERT_TRUE (decoded.opened);
        const auto result = render (file ("untagged.mp3"), file ("untagged.wav"));
        EXPECT_EQ (result.exitCode, 0) << result.output;
        EXPECT_EQ (readSound (file ("untagged.wav")).samples.getNumSamples(), decoded.samples.getNumSamples());
    }

    // Allowed, the NaN goes to the processor and a file is written.
    const auto result = render (file ("nan.wav"), file ("allowed.wav"), {"--allow-nonfinite"});
    EXPECT_EQ (result.exitCode, 0) << result.output;
    // The full second is there, so the render did not stop at the NaN in frame 1234.
    EXPECT_EQ (readSound (file ("allowed.wav")).samples.getNumSamples(), rate);
}

} // namespace

namespace
{

//==============================================================================
TEST_F (RenderBinary, ABatchEqualsTheFilesRenderedOneByOne)
{
    // Different lengths, channel counts, rates and formats, so that a worker
    // taking its second file starts from the state its first one left.
    const struct
    {
        const char* name;
        int channels;
        int rate;
        int frames;
        int format;
    } inputs[] = {
        {"a.wav", 2, 44100, 70000, SF_FORMAT_WAV | SF_FORMAT_PCM_24},
        {"b.flac", 1, 48000, 50000, SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
        {"c.aiff", 2, 96000, 90000, SF_FORMAT_AIFF | SF_FORMAT_PCM_24},
        {"d.w64", 2, 44100, 30000, SF_FORMAT_W64 | SF_FORMAT_FLOAT},
        {"e.wav", 1, 22050, 40000, SF_FORMAT_WAV | SF_FORMAT_PCM_16},
        {"f.rf64", 2, 48000, 60000, SF_FORMAT_RF64 | SF_FORMAT_PCM_32},
    };
    // Both folders must exist before the renders, as the renderer refuses an output folder that is
    // not there.
    const auto batchDir = file ("batch");
    const auto singleDir = file ("single");
    ASSERT_TRUE (batchDir.createDirectory());
    ASSERT_TRUE (singleDir.createDirectory());
    // Used unchanged for the single renders and the batch. The values are away from the defaults
    // so that a worker which failed to apply them to one of its files would produce different
    // output.
    const juce::StringArray settings{"--set", "mix=0.7", "--set", "slot3_trim=-4", "--solo", "2", "--solo", "4"};

    juce::StringArray args;
    for (const auto& input : inputs)
    {
        writeSound (file (input.name), programme (input.channels, input.frames, input.rate), input.rate, input.format);
        args.add (file (input.name).getFullPathName());
        auto single = settings;
        // The output keeps the input's name, and so its extension and format, just as the batch
        // does in its own folder.
        const auto result = render (file (input.name), singleDir.getChildFile (input.name), single);
        ASSERT_EQ (result.exitCode, 0) << result.output;
    }

    // Six files for four workers: at least one worker has to take a second file, which is the case
    // this test is about.
    args.addArray ({"-o", batchDir.getFullPathName(), "--jobs", "4"});
    args.addArray (settings);
    const auto result = run (args);
    ASSERT_EQ (result.exitCode, 0) << result.output;
    EXPECT_TRUE (result.output.contains ("Rendered 6 of 6 files with 4 workers")) << result.output;
    for (const auto& input : inputs)
    {
        SCOPED_TRACE (input.name);
        EXPECT_TRUE (result.output.contains ("Wrote " + batchDir.getChildFile (input.name).getFullPathName()));
        // Compares bytes, not samples within a tolerance. Anything carried over from a worker's
        // previous file, or a difference in the header, fails here.
        EXPECT_TRUE (batchDir.getChildFile (input.name).hasIdenticalContentTo (singleDir.getChildFile (input.name)));
    }

    // --format gives every output that format's extension.
    const auto flacDir = file ("flac");
    ASSERT_TRUE (flacDir.createDirectory());
    // Uses the long form --out-dir where the batch above used -o. The new extension replaces the
    // old one, so c.aiff becomes c.flac and not c.aiff.flac.
    const auto converted = run ({file ("a.wav").getFullPathName(), file ("c.aiff").getFullPathName(), "--out-dir",
                                 flacDir.getFullPathName(), "--format", "flac"});
    ASSERT_EQ (converted.exitCode, 0) << converted.output;
    EXPECT_EQ (allNames (flacDir), juce::StringArray ({"a.flac", "c.flac"}));
}

TEST_F (RenderBinary, AFailedFileInABatchLeavesTheOthersRendered)
{
    const auto source = programme (2, 30000, 44100);
    for (const auto* name : {"a.wav", "b.wav", "c.wav"})
        writeSound (file (name), source, 44100, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    {
        const auto whole = bytesOf (file ("b.wav"));
        // The header still promises 30000 frames while about half of them are gone, so the damage
        // shows only when the render reaches the break.
        ASSERT_TRUE (file ("cut.wav").replaceWithData (whole.getData(), whole.getSize() / 2));
    }
    const auto out = file ("out");
    ASSERT_TRUE (out.createDirectory());
    // Already in the way of the third input's output. As the batch runs without --force, that file
    // has to fail and this text has to survive.
    ASSERT_TRUE (out.getChildFile ("c.wav").replaceWithText ("keep me"));

    // The good b.wav comes after two inputs that fail, so it is written only if the batch goes on
    // past an error. Cut, occupied and missing make the three failures of five.
    const auto result = run ({file ("a.wav").getFullPathName(), file ("cut.wav").getFullPathName(),
                              file ("c.wav").getFullPathName(), file ("b.wav").getFullPathName(),
                              file ("missing.wav").getFullPathName(), "-o", out.getFullPathName(), "--jobs", "2"});
    // One failed file is enough for status 1, even though others were written.
    EXPECT_EQ (result.exitCode, 1) << result.output;
    EXPECT_TRUE (result.output.contains ("cut.wav is damaged: it breaks off at frame")) << result.output;
    EXPECT_TRUE (result.output.contains ("c.wav exists (use --force to replace it)")) << result.output;
    EXPECT_TRUE (result.output.contains ("missing.wav: no such file")) << result.output;
    EXPECT_TRUE (result.output.contains ("Rendered 2 of 5 files")) << result.output;
    EXPECT_TRUE (result.output.contains ("kestrune-render: 3 of 5 files were not written")) << result.output;
    // No entry for cut.wav or missing.wav, and none for a temporary file; c.wav is the one put
    // there beforehand.
    EXPECT_EQ (allNames (out), juce::StringArray ({"a.wav", "b.wav", "c.wav"}));
    EXPECT_EQ (out.getChildFile ("c.wav").loadFileAsString(), "keep me");
    EXPECT_EQ (readSound (out.getChildFile ("a.wav")).samples.getNumSamples(), 30000);
}

TEST_F (RenderBinary, ABatchWhoseOutputsWouldCollideIsRefusedBeforeItStarts)
{
    const auto source = programme (1, 5000, 44100);
    // Has to come first, as libsndfile does not create the folder for x/a.wav.
    ASSERT_TRUE (file ("x").createDirectory());
    writeSound (file ("a.wav"), source, 44100, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    writeSound (file ("x/a.wav"), source, 44100, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    writeSound (file ("a.aiff"), source, 44100, SF_FORMAT_AIFF | SF_FORMAT_PCM_16);
    const auto out = file ("out");
    ASSERT_TRUE (out.createDirectory());

    const struct
    {
        const char* what;
        juce::StringArray args;
        // A juce::String, unlike the plain pointers in the other tables, because one row builds
        // its message from the output's full path at run time.
        juce::String message;
    } cases[] = {
        {"same name in two folders",
         {file ("a.wav").getFullPathName(), file ("x/a.wav").getFullPathName(), "-o", out.getFullPathName()},
         "would both be written to"},
        {"one name after --format",
         {file ("a.wav").getFullPathName(), file ("a.aiff").getFullPathName(), "-o", out.getFullPathName(), "--format",
          "flac"},
         "would both be written to " + out.getChildFile ("a.flac").getFullPathName()},
        {"no such folder", {file ("a.wav").getFullPathName(), "-o", file ("none").getFullPathName()}, "no such folder"},
        {"several inputs without a folder",
         {file ("a.wav").getFullPathName(), file ("a.aiff").getFullPathName(),
          out.getChildFile ("o.wav").getFullPathName()},
         "several input files need -o DIR"},
        {"jobs without a batch",
         {file ("a.wav").getFullPathName(), out.getChildFile ("o.wav").getFullPathName(), "--jobs", "2"},
         "--jobs is for a batch"},
        {"jobs zero", {file ("a.wav").getFullPathName(), "-o", out.getFullPathName(), "--jobs", "0"}, "--jobs takes"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto result = run (c.args);
        // Status 2 marks a mistake in the command line, against 1 for a file that failed. These
        // checks therefore belong before the first render.
        EXPECT_EQ (result.exitCode, 2) << result.output;
        EXPECT_TRUE (result.output.contains (c.message)) << result.output;
        EXPECT_EQ (result.output.trimEnd().indexOfChar ('\n'), -1) << result.output;
        // Checked after each case, so the folder is known to be empty when the next one starts.
        EXPECT_TRUE (allNames (out).isEmpty());
    }
}

} // namespace

namespace
{

//==============================================================================
TEST_F (RenderBinary, ValuesAreTakenAsTheEditorWritesThem)
{
    // Each value is set alone and saved as a state; the state's value is
    // what the processor was given.
    const struct
    {
        // Characters outside ASCII are given as UTF-8 bytes in hex. The literal is split where a
        // digit follows, because a hex escape takes in as many hex digits as it finds: \x92
        // followed directly by 3 would be read as \x923.
        const char* setting;
        const char* id;
        // In the parameter's own unit and after snapping, not normalised to 0 to 1: 5k is 5000,
        // 50% is 0.5, and off is 0 for a switch but the end of the range for a filter, 20 or
        // 20000.
        float expected;
    } accepted[] = {
        {"slot3_trim=\xe2\x88\x92"
         "3",
         "slot3_trim", -3.0f}, // the editor's minus, U+2212
        {"slot3_trim=-3", "slot3_trim", -3.0f},
        {"slot3_trim=-3 dB", "slot3_trim", -3.0f},
        {"slot3_trim=\xe2\x88\x92"
         "3.5dB",
         "slot3_trim", -3.5f},
        {"output_gain=+6dB", "output_gain", 6.0f},
        {"pre_lpf=5k", "pre_lpf", 5000.0f},
        {"pre_lpf=2 kHz", "pre_lpf", 2000.0f},
        {"pre_lpf=12.5kHz", "pre_lpf", 12500.0f},
        {"post_hpf=120 Hz", "post_hpf", 120.0f},
        {"post_hpf=120", "post_hpf", 120.0f},
        {"mix=50%", "mix", 0.5f},
        {"mix=0.25", "mix", 0.25f},
        {"deharsh=35 %", "deharsh", 0.35f},
        {"attack_mult=\xc3\x97"
         "2",
         "attack_mult", 2.0f},
        {"attack_mult=x0.5", "attack_mult", 0.5f},
        {"release_mult=3x", "release_mult", 3.0f},
        {"release_mult=1.5\xc3\x97", "release_mult", 1.5f},
        {"slot2_enabled=off", "slot2_enabled", 0.0f},
        {"slot2_enabled=OFF", "slot2_enabled", 0.0f},
        {"slot2_enabled=no", "slot2_enabled", 0.0f},
        {"mix=0.555", "mix", 0.56f}, // snapped to the 0.01 step
        {"pre_hpf=20.4", "pre_hpf", 20.0f},
        {"pre_hpf=Off", "pre_hpf", 20.0f}, // the editor's text at a cut filter's off end
        {"post_lpf=off", "post_lpf", 20000.0f},
        {"slot3_trim=- 3 dB", "slot3_trim", -3.0f}, // spaces never matter, as in the editor
    };
    for (const auto& c : accepted)
    {
        SCOPED_TRACE (c.setting);
        const auto state = file ("v.state");
        // With the last case's file gone, the save needs no --force and the value read below
        // cannot be an older one.
        state.deleteFile();
        const auto result =
            run ({"--set", juce::CharPointer_UTF8 (c.setting), "--save-state", state.getFullPathName()});
        ASSERT_EQ (result.exitCode, 0) << result.output;
        juce::MemoryBlock chunk;
        ASSERT_TRUE (state.loadFileAsData (chunk));
        // A new processor for each case, so a setting from an earlier state cannot stand in for
        // one this state lacks.
        kestrune::KestruneProcessor loaded;
        loaded.setStateInformation (chunk.getData(), (int)chunk.getSize());
        // The tolerance is finer than the spacing of floats at the larger values, about 0.0005
        // near 5000, so the frequencies there must match exactly; it leaves room only for small
        // values such as 0.56.
        EXPECT_NEAR (loaded.apvts.getRawParameterValue (c.id)->load(), c.expected, 1.0e-5f);
    }

    // Two kinds of refusal: text that does not parse for the parameter, including a unit of the
    // wrong kind, and a value that parses but lies outside the range, such as 50k, which is 50000
    // against a limit of 20000.
    const struct
    {
        const char* setting;
        const char* message;
    } refused[] = {
        {"slot3_trim=-3 Hz", "slot3_trim takes a level in dB"},
        {"slot3_trim=--3", "slot3_trim takes a level in dB"},
        {"pre_lpf=5 kdB", "pre_lpf takes a frequency"},
        {"pre_lpf=50k", "pre_lpf=50k is outside its range 2000 to 20000 Hz"},
        {"mix=50 dB", "mix takes a number from 0 to 1 or a percentage"},
        {"mix=150%", "mix=150% is outside its range 0.00 to 1.00"},
        {"attack_mult=\xc3\x97", "attack_mult takes a factor"},
        {"attack_mult=2%", "attack_mult takes a factor"},
        {"slot2_enabled=maybe", "slot2_enabled takes on or off"},
        {"mix=", "mix takes a number"},
        {"mix=nan", "mix takes a number"},
        {"mix=inf", "mix takes a number"},
        {"attack_mult=x2x", "attack_mult takes a factor"},
        {"slot3_trim=1e1", "slot3_trim takes a level in dB"}, // plain decimals, as the editor writes them
        {"slot3_trim=0x10", "slot3_trim takes a level in dB"},
        {"pre_lpf=of", "pre_lpf takes a frequency"},
    };
    for (const auto& c : refused)
    {
        SCOPED_TRACE (c.setting);
        const auto result =
            run ({"--set", juce::CharPointer_UTF8 (c.setting), "--save-state", file ("x.state").getFullPathName()});
        EXPECT_EQ (result.exitCode, 2) << result.output;
        EXPECT_TRUE (result.output.startsWith ("kestrune-render: ")) << result.output;
        EXPECT_TRUE (result.output.contains (c.message)) << result.output;
        // The setting has to be refused before the state is saved; the same name serves every row,
        // so one file written by mistake would fail the rows after it too.
        EXPECT_FALSE (file ("x.state").exists());
    }
}

TEST_F (RenderBinary, TheSummaryNamesEveryChangedSettingSnapAndSilentSolo)
{
    const auto in = file ("in.wav");
    writeSound (in, programme (2, 10000, 44100), 44100, SF_FORMAT_WAV | SF_FORMAT_PCM_16);

    auto result = render (in, file ("a.wav"));
    ASSERT_EQ (result.exitCode, 0) << result.output;
    // The match includes the indent and the line break, so nothing else may stand on that line.
    EXPECT_TRUE (result.output.contains ("  settings  all at their defaults\n")) << result.output;

    result = render (in, file ("b.wav"),
                     {"--set", "mix=0.555", "--set", "slot3_trim=-4dB", "--set", "slot1_enabled=off", "--solo", "2"});
    ASSERT_EQ (result.exitCode, 0) << result.output;
    // The settings appear in an order of their own, not the one they were given in: mix came first
    // on the command line and is listed after slot3_trim. The values are those in use, so 0.555
    // shows as 0.56.
    EXPECT_TRUE (result.output.contains ("  settings  slot1_enabled=off, slot3_trim=-4.0 dB, mix=0.56, solo 2\n"))
        << result.output;
    EXPECT_TRUE (result.output.contains ("  note      mix=0.555 is off its step of 0.01: 0.56 is used\n"))
        << result.output;
    // The numbers differ by one: --solo counts slots from 1 and the parameter names count from 0,
    // so solo 2 and slot1_enabled mean the same slot. As it is the only one soloed and is off, no
    // model is left to hear.
    EXPECT_TRUE (
        result.output.contains ("--solo of a disabled slot: slot 2 (VCA, slot1_enabled=off); no model is heard"))
        << result.output;

    // With another soloed slot on, the disabled one is named but a model is heard.
    result = render (in, file ("c.wav"), {"--set", "slot1_enabled=off", "--solo", "2", "--solo", "5"});
    ASSERT_EQ (result.exitCode, 0) << result.output;
    EXPECT_TRUE (result.output.contains ("slot 2 (VCA, slot1_enabled=off); it is not heard")) << result.output;

    result = run ({"--version"});
    EXPECT_EQ (result.exitCode, 0);
    // Only the major version is fixed here, so a later 1.x passes without a change to the test.
    EXPECT_TRUE (result.output.startsWith ("kestrune-render 1.")) << result.output;
    EXPECT_TRUE (result.output.contains ("(build ")) << result.output;

    result = run ({"--help"});
    EXPECT_EQ (result.exitCode, 0);
    // The help has to explain the two failure codes that the other tests rely on.
    EXPECT_TRUE (result.output.contains ("1 when a file could not be")) << result.output;
    EXPECT_TRUE (result.output.contains ("2 for a command line")) << result.output;
}

} // namespace
