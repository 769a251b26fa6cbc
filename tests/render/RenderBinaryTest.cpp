/*
 * Runs the renderer as a process of its own on audio made by the tests, and checks its files,
 * messages and exit codes against a KestruneProcessor driven inside the test. The rendering tests
 * write an input into the fixture's folder, call render(), assert the exit code and read the
 * result back; where samples matter, processDirectly() supplies the expected ones. Two tests start
 * the binary themselves, because one needs a terminal and the other a signal. The renderer refuses
 * an output that exists, so a test that reuses a name deletes the file first or passes --force.
 */
#include "RenderFixture.h"

using namespace renderTest;

namespace
{

//==============================================================================
struct ExactCase
{
    const char* name;
    int channels;
    double rate;
    // Reaches only the direct run; the renderer learns its block size from "--block" in args. The
    // first case gives no such option, so its 512 has to match the renderer's default.
    int blockSize;
    // The same settings are written twice, here as command-line options and in configure as calls
    // on the processor. A change to one needs the same change to the other, or the two outputs
    // part.
    juce::StringArray args;
    Configure configure;
};

TEST_F (RenderBinary, OutputEqualsTheProcessorRunDirectlyBitForBit)
{
    const ExactCase cases[] = {
        {"stereo defaults", 2, 44100.0, 512, {}, {}},
        {"mono with settings at an odd block size",
         1,
         44100.0,
         100,
         {"--set", "mix=0.5", "--set", "slot3_trim=-6", "--set", "slot2_enabled=off", "--block", "100"},
         [] (kestrune::KestruneProcessor& p)
         {
             // Values are in the parameter's own units, as after --set: -6 is -6 dB, and "off"
             // becomes 0.
             setParameter (p, "mix", 0.5f);
             setParameter (p, "slot3_trim", -6.0f);
             setParameter (p, "slot2_enabled", 0.0f);
         }},
        {"solo and time multipliers",
         2,
         48000.0,
         64,
         {"--solo", "2", "--solo", "5", "--set", "attack_mult=0.5", "--set", "pre_gain=6", "--block", "64"},
         [] (kestrune::KestruneProcessor& p)
         {
             // --solo counts slots from 1 and the array from 0, so "--solo 2" is solo[1] and
             // "--solo 5" is solo[4].
             p.solo[1] = true;
             p.solo[4] = true;
             setParameter (p, "attack_mult", 0.5f);
             setParameter (p, "pre_gain", 6.0f);
         }},
        {"no oversampling at 96 kHz",
         2,
         96000.0,
         1024,
         {"--block", "1024", "--set", "deharsh=0.8"},
         [] (kestrune::KestruneProcessor& p) { setParameter (p, "deharsh", 0.8f); }},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The extra 7 samples keep the length from being a multiple of the block size, so the last
        // block is a short one. At 44.1 kHz the length is 57330 + 7 = 57337, which leaves 505
        // samples after 111 blocks of 512, or 37 after blocks of 100.
        const auto length = (int)(c.rate * 1.3) + 7;
        const auto input = programme (c.channels, length, c.rate);
        const auto in = file ("in.wav");
        const auto out = file ("out.wav");
        // The cases share one output name, and without --force the renderer would refuse the file
        // left by the case before.
        out.deleteFile();
        // 32 bits means float here, so the file holds the very samples that processDirectly() gets
        // below; an integer format would round them first.
        writeAudio (in, input, c.rate, 32);

        const auto result = render (in, out, c.args);
        ASSERT_EQ (result.exitCode, 0) << result.output;

        const auto rendered = readAudio (out);
        const auto expected = processDirectly (input, c.rate, c.blockSize, c.configure);
        ASSERT_EQ (rendered.samples.getNumChannels(), c.channels);
        // The latency must not show as extra or missing samples. Checking the shape first also
        // means that the comparison below walks two buffers of the same size.
        ASSERT_EQ (rendered.samples.getNumSamples(), length);
        // -1 means that no sample differs; another value tells where the outputs part.
        EXPECT_EQ (firstDifference (rendered.samples, expected), -1);
    }
}

TEST_F (RenderBinary, AnImpulseComesOutAtItsOwnIndex)
{
    // Fully dry the output is the latency-compensated dry path; fully wet the
    // strongest sample of the response must still sit on the impulse.
    const int index = 3001;
    // Index 3001 lies inside a block, not at its edge: 5 blocks of 512 end at 2560, which puts the
    // impulse at offset 441 of the sixth.
    const auto in = file ("impulse.wav");
    writeAudio (in, impulse (2, 8000, index), 44100.0, 32);

    for (const auto* mix : {"mix=0", "mix=1"})
    {
        SCOPED_TRACE (mix);
        const auto out = file ("out.wav");
        out.deleteFile();
        const auto result = render (in, out, {"--set", mix});
        ASSERT_EQ (result.exitCode, 0) << result.output;

        const auto rendered = readAudio (out);
        ASSERT_EQ (rendered.samples.getNumSamples(), 8000);
        for (int ch = 0; ch < 2; ++ch)
        {
            const auto* data = rendered.samples.getReadPointer (ch);
            // Compares magnitudes, so a response whose strongest sample is negative is found as
            // well.
            const auto peak =
                std::max_element (data, data + 8000, [] (float a, float b) { return std::abs (a) < std::abs (b); });
            EXPECT_EQ (peak - data, index);
        }
        // The height is checked for the dry path alone, and without a tolerance: delaying a sample
        // must not change it. The wet path may alter the height, so there only the position
        // counts.
        if (juce::String (mix) == "mix=0")
        {
            EXPECT_EQ (rendered.samples.getSample (0, index), 0.5f);
        }
    }
}

// Renders without format options, so that container, bit depth and sample type have to come from
// the input and the output's extension.
TEST_F (RenderBinary, KeepsTheInputFormatAndBitDepth)
{
    struct FormatCase
    {
        const char* file;
        int bits;
        // Tells 32-bit float from 32-bit integer, which the bit count alone cannot.
        bool isFloat;
        const char* formatName;
    };
    const FormatCase cases[] = {
        {"in.wav", 16, false, "WAV file"},   {"in.wav", 24, false, "WAV file"},   {"in.wav", 32, true, "WAV file"},
        {"in.aiff", 16, false, "AIFF file"}, {"in.aiff", 24, false, "AIFF file"}, {"in.flac", 16, false, "FLAC file"},
        {"in.flac", 24, false, "FLAC file"},
    };

    const auto input = programme (2, 30000, 44100.0);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.file) + " " + juce::String (c.bits));
        const auto in = file (c.file);
        // Takes over the input's extension, since the renderer picks the container from the
        // output's name.
        const auto out = file (juce::String ("out") + in.getFileExtension());
        out.deleteFile();
        writeAudio (in, input, 44100.0, c.bits);

        const auto result = render (in, out);
        ASSERT_EQ (result.exitCode, 0) << result.output;
        // The reference is made from the input as read back, not from the generated programme:
        // writing it at 16 or 24 bits has already rounded the samples, and the renderer sees the
        // rounded ones.
        const auto original = readAudio (in);
        const auto rendered = readAudio (out);
        EXPECT_EQ (rendered.formatName, c.formatName);
        EXPECT_EQ (rendered.bits, c.bits);
        EXPECT_EQ (rendered.isFloat, c.isFloat);
        EXPECT_EQ (rendered.sampleRate, 44100.0);
        EXPECT_EQ (rendered.samples.getNumChannels(), 2);
        EXPECT_EQ (rendered.samples.getNumSamples(), 30000);

        // The integer formats hold the processor's output to their resolution.
        const auto expected = processDirectly (original.samples, 44100.0, 512, {});
        // One step of the integer format: 1/32768 at 16 bits, 1/8388608 at 24. Float files get 0,
        // which demands exact equality.
        const auto step = c.isFloat ? 0.0f : 1.0f / (float)(1 << (c.bits - 1));
        float worst = 0.0f;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 30000; ++i)
                worst = std::max (worst, std::abs (rendered.samples.getSample (ch, i) - expected.getSample (ch, i)));
        // A whole step leaves room for either rounding or truncation. It also relies on the
        // programme's output staying within full scale, as clipping in an integer file would
        // exceed it.
        EXPECT_LE (worst, step);
    }
}

TEST_F (RenderBinary, FormatAndBitsCanBeChosen)
{
    // The float input matters: FLAC and AIFF cannot take over its depth, so the cases without
    // --bits show the fallback to 24 bits.
    const auto in = file ("in.wav");
    writeAudio (in, programme (2, 20000, 44100.0), 44100.0, 32);

    struct ChoiceCase
    {
        const char* out;
        juce::StringArray args;
        const char* formatName;
        int bits;
    };
    // In the last case --format wins over the extension, so d.wav holds FLAC data. The names
    // differ from case to case, so no output has to be deleted in between.
    const ChoiceCase cases[] = {
        {"a.flac", {}, "FLAC file", 24},                  // the extension picks FLAC; float becomes 24-bit
        {"b.wav", {"--bits", "16"}, "WAV file", 16},      //
        {"c.out", {"--format", "aiff"}, "AIFF file", 24}, // no known extension: --format decides
        {"d.wav", {"--format", "flac", "--bits", "16"}, "FLAC file", 16},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.out);
        const auto result = render (in, file (c.out), c.args);
        ASSERT_EQ (result.exitCode, 0) << result.output;
        const auto rendered = readAudio (file (c.out));
        EXPECT_EQ (rendered.formatName, c.formatName);
        EXPECT_EQ (rendered.bits, c.bits);
        EXPECT_EQ (rendered.samples.getNumSamples(), 20000);
    }
}

//==============================================================================
TEST_F (RenderBinary, EveryErrorIsOneLineANonZeroExitAndNoFile)
{
    // A valid input shared by most cases below, so that the one thing wrong in a case is the thing
    // it names.
    const auto in = file ("in.wav");
    writeAudio (in, programme (2, 10000, 44100.0), 44100.0, 24);
    const auto existing = file ("existing.wav");
    // Recognisable text, read again at the end to prove that no case wrote over it.
    existing.replaceWithText ("keep me");
    file ("text.wav").replaceWithText ("this is not audio\n");

    // A WAV header that claims a format chunk and then breaks off.
    juce::MemoryBlock broken;
    {
        // The inner scope matters: the stream trims the memory block to the bytes written when it
        // is destroyed, and getSize() is read after that.
        juce::MemoryOutputStream header (broken, false);
        header.write ("RIFF", 4);
        // writeInt() and writeShort() are little-endian, as RIFF needs. The header claims 1000
        // bytes and a 16-byte format chunk, but the file ends after 22 bytes, 2 of them in that
        // chunk.
        header.writeInt (1000);
        header.write ("WAVEfmt ", 8);
        header.writeInt (16);
        header.writeShort (1);
    }
    file ("broken.wav").replaceWithData (broken.getData(), broken.getSize());

    {
        // Half of a good file: the header still promises 10000 frames, while the data stops about
        // half-way through its 60000 bytes. Opening it therefore succeeds and the damage shows
        // only while reading.
        juce::MemoryBlock whole;
        in.loadFileAsData (whole);
        file ("cut.wav").replaceWithData (whole.getData(), whole.getSize() / 2);
    }

    auto quad = juce::AudioBuffer<float> (4, 1000);
    // A new AudioBuffer does not clear its samples.
    quad.clear();
    writeAudio (file ("quad.wav"), quad, 44100.0, 16);

    file ("garbage.state").replaceWithText ("not a state");
    {
        // A well-formed JUCE chunk with a foreign root tag, so it gets past a check of the chunk's
        // header and has to be refused for its content.
        juce::MemoryBlock chunk;
        juce::AudioProcessor::copyXmlToBinary (juce::XmlElement ("Preset"), chunk);
        file ("other.state").replaceWithData (chunk.getData(), chunk.getSize());
    }

    // Taken after the last helper file is written; from here on a new name can only come from the
    // renderer.
    const auto before = fileNames();
    const auto path = [this] (const char* name) { return file (name).getFullPathName(); };
    const auto out = path ("out.wav");

    struct ErrorCase
    {
        const char* what;
        juce::StringArray args;
        // A part of the expected message, not the whole line, so paths and wording around it may
        // vary.
        const char* message;
    };
    // Some cases sit right at a limit: parameter IDs end at slot6 and --solo at 7, so slot7_trim
    // and "--solo 8" are the first values refused. The path with "/../" names the input by another
    // spelling, which a plain comparison of strings would miss. Writing a state over the input is
    // refused even with --force.
    const ErrorCase cases[] = {
        {"missing input", {path ("nothing.wav"), out}, "nothing.wav: no such file"},
        {"input is a folder", {dir.getFullPathName(), out}, "it is a folder"},
        {"not audio", {path ("text.wav"), out}, "is not a readable audio file"},
        {"corrupt header", {path ("broken.wav"), out}, "is not a readable audio file"},
        {"cut off", {path ("cut.wav"), out}, "is damaged: it breaks off at frame"},
        {"four channels", {path ("quad.wav"), out}, "has 4 channels; only mono and stereo"},
        {"unknown parameter", {path ("in.wav"), out, "--set", "slot7_trim=1"}, "unknown parameter 'slot7_trim'"},
        {"value out of range", {path ("in.wav"), out, "--set", "slot3_trim=-24"}, "outside its range -18.0 to 18.0 dB"},
        {"not a number", {path ("in.wav"), out, "--set", "mix=loud"}, "mix takes a number"},
        {"not a switch", {path ("in.wav"), out, "--set", "slot0_enabled=2"}, "takes on or off"},
        {"state is not a chunk", {path ("in.wav"), out, "--state", path ("garbage.state")}, "is not a kestrune state"},
        {"state of another tree", {path ("in.wav"), out, "--state", path ("other.state")}, "is not a kestrune state"},
        {"missing state", {path ("in.wav"), out, "--state", path ("none.state")}, "none.state: no such file"},
        {"output is the input",
         {path ("in.wav"), dir.getFullPathName() + "/../" + dir.getFileName() + "/in.wav"},
         "would overwrite the input"},
        {"existing output", {path ("in.wav"), path ("existing.wav")}, "exists (use --force to replace it)"},
        {"existing state output", {"--save-state", path ("existing.wav")}, "exists (use --force"},
        {"state over the input",
         {path ("in.wav"), out, "--save-state", path ("in.wav"), "--force"},
         "--save-state names an audio file"},
        {"output folder missing", {path ("in.wav"), path ("no/out.wav")}, "no such folder"},
        {"flac cannot hold float", {path ("in.wav"), out, "--format", "flac", "--bits", "32f"}, "flac cannot hold"},
        {"aiff cannot hold float", {path ("in.wav"), path ("out.aiff"), "--bits", "32f"}, "aiff cannot hold"},
        {"solo slot 8", {path ("in.wav"), out, "--solo", "8"}, "--solo takes a slot number from 1 to 7"},
        {"bad bit depth", {path ("in.wav"), out, "--bits", "20"}, "--bits takes 16, 24, 32 or 32f"},
        {"bad block size", {path ("in.wav"), out, "--block", "0"}, "--block takes a size"},
        {"unknown option", {path ("in.wav"), out, "--loud"}, "unknown option --loud"},
        {"only one file", {path ("in.wav")}, "needs an input and an output file"},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Uses run() instead of render(), since several cases leave out a file or have no input
        // and output at all.
        const auto result = run (c.args);
        EXPECT_NE (result.exitCode, 0);
        EXPECT_TRUE (result.output.startsWith ("kestrune-render: ")) << result.output;
        EXPECT_TRUE (result.output.contains (c.message)) << result.output;
        // The line's own ending is trimmed first; a line break still found after that means a
        // second line.
        EXPECT_EQ (result.output.trimEnd().indexOfChar ('\n'), -1) << result.output;
        EXPECT_EQ (fileNames(), before);
    }
    // The list of names cannot show that a file's content was replaced, so this checks the
    // content.
    EXPECT_EQ (existing.loadFileAsString(), "keep me");
}

TEST_F (RenderBinary, ForceReplacesAnExistingOutput)
{
    const auto in = file ("in.wav");
    writeAudio (in, programme (1, 5000, 44100.0), 44100.0, 16);
    const auto out = file ("out.wav");
    out.replaceWithText ("old");

    const auto result = render (in, out, {"--force"});
    ASSERT_EQ (result.exitCode, 0) << result.output;
    // The old file was three letters of text, so reading 5000 samples from it proves the
    // replacement.
    EXPECT_EQ (readAudio (out).samples.getNumSamples(), 5000);
    // The whole folder is compared, so a leftover temporary or backup file would fail the test
    // too.
    EXPECT_EQ (fileNames(), juce::StringArray ({"in.wav", "out.wav"}));
}

//==============================================================================
TEST_F (RenderBinary, StateFilesRoundTrip)
{
    const auto a = file ("a.state");
    // No audio files are named: --save-state works on its own and just writes the settings.
    auto result = run ({"--set", "mix=0.3", "--set", "slot2_enabled=off", "--set", "pre_hpf=105", "--save-state",
                        a.getFullPathName()});
    ASSERT_EQ (result.exitCode, 0) << result.output;

    // The chunk is the processor's own: loading it gives the values set.
    juce::MemoryBlock chunk;
    ASSERT_TRUE (a.loadFileAsData (chunk));
    // The four bytes with which JUCE's copyXmlToBinary() starts a chunk.
    EXPECT_EQ (std::memcmp (chunk.getData(), "VC2!", 4), 0);
    kestrune::KestruneProcessor loaded;
    loaded.setStateInformation (chunk.getData(), (int)chunk.getSize());
    // 0.3 has no exact binary form, so the comparison allows for the last few bits after
    // conversion; 0 and 105 are exact and are compared as such.
    EXPECT_FLOAT_EQ (loaded.apvts.getRawParameterValue ("mix")->load(), 0.3f);
    EXPECT_EQ (loaded.apvts.getRawParameterValue ("slot2_enabled")->load(), 0.0f);
    EXPECT_EQ (loaded.apvts.getRawParameterValue ("pre_hpf")->load(), 105.0f);

    // Loading and saving again gives the same bytes.
    const auto b = file ("b.state");
    result = run ({"--state", a.getFullPathName(), "--save-state", b.getFullPathName()});
    ASSERT_EQ (result.exitCode, 0) << result.output;
    EXPECT_TRUE (a.hasIdenticalContentTo (b));

    // --set is applied after --state.
    const auto c = file ("c.state");
    // a.state holds mix 0.3, so reading 0.7 back shows which of the two came last.
    result = run ({"--state", a.getFullPathName(), "--set", "mix=0.7", "--save-state", c.getFullPathName()});
    ASSERT_EQ (result.exitCode, 0) << result.output;
    juce::MemoryBlock chunkC;
    ASSERT_TRUE (c.loadFileAsData (chunkC));
    loaded.setStateInformation (chunkC.getData(), (int)chunkC.getSize());
    EXPECT_FLOAT_EQ (loaded.apvts.getRawParameterValue ("mix")->load(), 0.7f);
    // The override must leave the rest of the state alone: slot 2 is still off, as a.state has it.
    EXPECT_EQ (loaded.apvts.getRawParameterValue ("slot2_enabled")->load(), 0.0f);
}

TEST_F (RenderBinary, RenderingWithAStateSavedByTheProcessorMatchesTheProcessor)
{
    // One function sets up both the processor that saves the state and the one that gives the
    // expected samples, so the two cannot drift apart. It touches the first and last slot and the
    // stages around them.
    const Configure configure = [] (kestrune::KestruneProcessor& p)
    {
        setParameter (p, "slot0_blend", 0.2f);
        setParameter (p, "slot6_trim", 9.0f);
        setParameter (p, "output_gain", -3.0f);
        setParameter (p, "post_lpf", 8000.0f);
    };
    kestrune::KestruneProcessor saver;
    configure (saver);
    juce::MemoryBlock chunk;
    saver.getStateInformation (chunk);
    const auto state = file ("saved.state");
    ASSERT_TRUE (state.replaceWithData (chunk.getData(), chunk.getSize()));

    const auto input = programme (2, 40000, 44100.0);
    const auto in = file ("in.wav");
    writeAudio (in, input, 44100.0, 32);
    // The state is the renderer's only source of settings, so a value lost on the way would show
    // in the samples. Without --block this relies on the default of 512 again.
    const auto result = render (in, file ("out.wav"), {"--state", state.getFullPathName()});
    ASSERT_EQ (result.exitCode, 0) << result.output;
    EXPECT_EQ (firstDifference (readAudio (file ("out.wav")).samples, processDirectly (input, 44100.0, 512, configure)),
               -1);
}

//==============================================================================
TEST_F (RenderBinary, ListsEveryParameterWithRangeDefaultAndUnit)
{
    const auto result = run ({"--list-params"});
    ASSERT_EQ (result.exitCode, 0) << result.output;
    juce::StringArray lines;
    // The final line break is trimmed first, so that no empty line is counted below.
    lines.addLines (result.output.trimEnd());

    // Each slot's rows are headed by the slot's number as the editor counts
    // and its model, since parameter IDs count slots from 0.
    kestrune::KestruneProcessor processor;
    for (size_t k = 0; k < processor.compressors.size(); ++k)
    {
        // CharPointer_UTF8 is needed because the literal holds bytes outside ASCII. For k = 0 the
        // heading starts with "slot0_*" and goes on to name slot 1 and its model.
        const auto heading = "slot" + juce::String ((int)k) +
                             juce::String (juce::CharPointer_UTF8 ("_* \xe2\x80\x94 slot ")) +
                             juce::String ((int)k + 1) + ", " + processor.compressors[k]->getName();
        const auto at = lines.indexOf (heading);
        ASSERT_GE (at, 0) << heading;
        EXPECT_TRUE (lines[at + 1].startsWith ("slot" + juce::String ((int)k) + "_enabled ")) << lines[at + 1];
        // Taking the headings out as they are checked leaves the title row and one row per
        // parameter, which the count and the index i + 1 below depend on.
        lines.remove (at);
    }
    ASSERT_EQ (lines.size(), processor.getParameters().size() + 1);
    EXPECT_TRUE (lines[0].startsWith ("id"));
    for (int i = 0; i < processor.getParameters().size(); ++i)
    {
        // The ID belongs to the derived class; getParameters() hands out base pointers.
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (processor.getParameters()[i]);
        ASSERT_NE (p, nullptr);
        // The space after the ID stops one ID from matching a row whose ID merely begins with it.
        EXPECT_TRUE (lines[i + 1].startsWith (p->getParameterID() + " ")) << lines[i + 1];
        EXPECT_TRUE (lines[i + 1].contains (p->getName (64))) << lines[i + 1];
    }

    // Finds a parameter's row and returns the words after the ID; an unknown ID gives an empty
    // array, which fails the comparison.
    const auto row = [&lines] (const char* id)
    {
        for (const auto& line : lines)
            if (line.startsWith (juce::String (id) + " "))
            {
                // Cuts at the first double space, so it needs at least two spaces after the ID.
                // Splitting at single spaces then breaks up names too: "Slot 4 Trim" takes three
                // cells. The column padding yields empty cells, dropped next.
                auto cells = juce::StringArray::fromTokens (line.fromFirstOccurrenceOf ("  ", false, false), " ", "");
                cells.removeEmptyStrings();
                return cells;
            }
        return juce::StringArray();
    };
    EXPECT_EQ (row ("slot3_trim"), juce::StringArray ({"Slot", "4", "Trim", "-18.0", "18.0", "0.0", "dB"}));
    EXPECT_EQ (row ("pre_lpf"), juce::StringArray ({"Pre", "LPF", "2000", "20000", "20000", "Hz"}));
    // mix has no unit, so its row ends with the default.
    EXPECT_EQ (row ("mix"), juce::StringArray ({"Mix", "0.00", "1.00", "1.00"}));
    EXPECT_EQ (row ("slot0_enabled"), juce::StringArray ({"Slot", "1", "Enable", "off", "on", "on", "on/off"}));
}

TEST_F (RenderBinary, SummaryReportsLevelsLatencyAndEverySlot)
{
    // A sine with a 0.5 peak: -6.0 dBFS peak and -9.0 dBFS RMS.
    juce::AudioBuffer<float> sine (1, 44100);
    // 441 Hz at 44.1 kHz is 100 samples a period and 441 whole periods. Sample 25 therefore hits
    // the peak of 0.5 (-6.02 dB), and the RMS is 0.5 / sqrt(2) = 0.354 (-9.03 dB) with no part
    // period to disturb it.
    for (int i = 0; i < 44100; ++i)
        sine.setSample (0, i, 0.5f * (float)std::sin (2.0 * juce::MathConstants<double>::pi * 441.0 * i / 44100.0));
    const auto in = file ("sine.wav");
    writeAudio (in, sine, 44100.0, 32);

    int latency = -1;
    // Run for the latency alone; the samples are not used. The -1 set before would not match the
    // summary if no latency were stored.
    processDirectly (sine, 44100.0, 512, {}, &latency);
    const auto result = render (in, file ("out.wav"));
    ASSERT_EQ (result.exitCode, 0) << result.output;
    EXPECT_TRUE (result.output.contains ("level in  peak -6.0 dBFS, RMS -9.0 dBFS")) << result.output;
    EXPECT_TRUE (result.output.contains ("latency   " + juce::String (latency) + " samples")) << result.output;
    EXPECT_TRUE (result.output.contains ("WAV, 32-bit float, 44100 Hz, mono")) << result.output;
    kestrune::KestruneProcessor processor;
    for (size_t k = 0; k < processor.compressors.size(); ++k)
        EXPECT_TRUE (result.output.contains (juce::String ((int)k + 1) + " " + processor.compressors[k]->getName()))
            << result.output;
    // Not a terminal: no progress bar.
    EXPECT_FALSE (result.output.containsChar ('\r'));
}

TEST_F (RenderBinary, DrawsAProgressBarOnlyOnATerminal)
{
    const auto in = file ("in.wav");
    writeAudio (in, programme (2, 100000, 44100.0), 44100.0, 16);

    // script(1) gives the renderer a terminal; the summary goes to /dev/null,
    // so what comes back is what was drawn on standard error.
    juce::ChildProcess process;
    // script hands the command to a shell, so the paths are quoted against spaces, and that shell
    // carries out the redirection.
    const auto command = juce::String (KESTRUNE_RENDER_BINARY) + " " + in.getFullPathName().quoted() + " " +
                         file ("out.wav").getFullPathName().quoted() + " >/dev/null";
    // -q drops script's own start and end messages, -e passes on the renderer's exit code, which
    // is checked below, and -c names the command. The last argument sends the typescript to
    // /dev/null.
    ASSERT_TRUE (process.start (juce::StringArray ("script", "-qec", command, "/dev/null")));
    // Read before waiting: it returns when the output ends, whereas a child facing a full pipe
    // that nobody reads could not finish.
    const auto drawn = process.readAllProcessOutput();
    process.waitForProcessToFinish (60000);
    EXPECT_EQ (process.getExitCode(), 0u) << drawn;
    EXPECT_TRUE (drawn.contains ("\r[#")) << drawn;
    EXPECT_TRUE (drawn.contains ("] 100%")) << drawn;
    EXPECT_TRUE (file ("out.wav").existsAsFile());
}

TEST_F (RenderBinary, AnInterruptedRenderLeavesNoFile)
{
    // Long enough to be caught half-way: the interrupt comes once the
    // temporary file beside OUT exists.
    const auto in = file ("in.wav");
    // 5,292,000 stereo frames, about 21 MB at 16 bits.
    writeAudio (in, programme (2, 44100 * 120, 44100.0), 44100.0, 16);
    const auto before = fileNames();

    // The arguments after the script become $0 (renderer), $1 (input), $2 (output) and $3
    // (folder). The loop looks up to 500 times, 10 ms apart, for a name starting with a dot, then
    // goes on to the kill either way. bash without job control starts background commands with
    // SIGINT ignored, so the test can pass only if the renderer installs a handler of its own. The
    // last wait makes the renderer's exit code that of bash.
    const auto script = "\"$0\" \"$1\" \"$2\" & pid=$!; "
                        "for i in $(seq 1 500); do ls -A \"$3\" | grep -q '^\\.' && break; sleep 0.01; done; "
                        "kill -INT $pid; wait $pid";
    juce::StringArray args;
    // The order fixes what $0 to $3 mean in the script. Being separate arguments, the paths need
    // no quoting here.
    for (const auto& arg :
         {juce::String ("bash"), juce::String ("-c"), juce::String (script), juce::String (KESTRUNE_RENDER_BINARY),
          in.getFullPathName(), file ("out.wav").getFullPathName(), dir.getFullPathName()})
        args.add (arg);
    juce::ChildProcess process;
    ASSERT_TRUE (process.start (args));
    const auto output = process.readAllProcessOutput();
    process.waitForProcessToFinish (60000);
    EXPECT_NE (process.getExitCode(), 0u) << output;
    EXPECT_TRUE (output.contains ("interrupted; nothing was written")) << output;
    // Neither the output nor a partial file may remain in the folder listing.
    EXPECT_EQ (fileNames(), before);
}

} // namespace
