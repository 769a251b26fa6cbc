/*
 * Feeds the renderer a table of state files and checks which ones it accepts. Each case's XML is
 * wrapped by chunkAround, written to disk and passed to the binary together with a path to save
 * the state to; no audio is involved. A refusal must show in the exit code, the message and the
 * absence of a saved file. An acceptance is proved by loading the saved file into a fresh
 * processor and reading mix back.
 */
#include "core/KestruneProcessor.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

// kestrune-render --state with files a user may hand it: the processor's own
// acceptance decides, so a file it refuses is an error (exit 1, one line, no
// output file) and never a render with the defaults; the hostile ones would
// crash or hang a parse outside the processor's guards.

namespace
{

std::string repeated (const std::string& piece, size_t times)
{
    std::string text;
    for (size_t i = 0; i < times; ++i)
        text += piece;
    return text;
}

// Wraps text the way JUCE's copyXmlToBinary does: four marker bytes, a little-endian 32-bit
// length, the text, a zero byte. The length leaves out that last byte, so "abc" gives a length of
// 3 in a chunk of 12 bytes.
juce::MemoryBlock chunkAround (const std::string& text)
{
    juce::MemoryBlock chunk;
    chunk.append ("VC2!", 4);
    const auto length = juce::ByteOrder::swapIfBigEndian ((uint32_t)text.size());
    chunk.append (&length, 4);
    chunk.append (text.data(), text.size());
    chunk.append ("", 1);
    return chunk;
}

struct Run
{
    int exitCode = -1;
    juce::String output;
};

// The renderer with a deadline: a hang is a failure, not a stuck suite.
Run runRenderer (const juce::StringArray& args)
{
    juce::StringArray command (KESTRUNE_RENDER_BINARY);
    command.addArray (args);
    juce::ChildProcess process;
    Run run;
    if (!process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return run;
    juce::MemoryOutputStream output;
    const auto deadline = juce::Time::getMillisecondCounter() + 60000;
    char buffer[4096];
    while (juce::Time::getMillisecondCounter() < deadline)
    {
        const auto n = process.readProcessOutput (buffer, sizeof (buffer));
        if (n <= 0)
            break;
        output.write (buffer, (size_t)n);
    }
    // Past the deadline the unsigned difference wraps and the cast makes it negative, for example
    // -200, which JUCE takes as waiting without limit; the clamp turns it into 1 ms.
    if (!process.waitForProcessToFinish (std::max (1, (int)(deadline - juce::Time::getMillisecondCounter()))))
    {
        // exitCode keeps its -1 here, so a killed run matches neither the expected 0 nor 1.
        process.kill();
        run.output = "(killed after 60 s) " + output.toString();
        return run;
    }
    run.exitCode = (int)process.getExitCode();
    run.output = output.toString();
    return run;
}

TEST (RenderStateFile, TheProcessorDecidesWhetherAStateFileIsUsed)
{
    auto pattern = juce::File::getSpecialLocation (juce::File::tempDirectory)
                       .getChildFile ("kestrune-render-state-XXXXXX")
                       .getFullPathName()
                       .toStdString();
    // mkdtemp replaces the X's inside the string itself, so pattern must be writable and dir can
    // be built only afterwards.
    ASSERT_NE (mkdtemp (pattern.data()), nullptr);
    const juce::File dir (pattern);

    const std::string mix = R"(<PARAM id="mix" value="0.25"/>)";
    const std::string declaration = R"(<?xml version="1.0" encoding="UTF-8"?>)";
    const std::string deep =
        "<Parameters>" + mix + repeated ("<a>", 30000) + repeated ("</a>", 30000) + "</Parameters>";
    struct Case
    {
        const char* what;
        std::string text;
        float mix; // the saved mix when accepted; negative when refused
    };
    // Each refused text still carries a valid mix of 0.25, so its structure or encoding is what
    // gets it refused. A malformed value alone does not: those three cases are accepted and
    // expected to load as 1.0.
    const Case cases[] = {
        {"a plain state", declaration + " <Parameters>" + mix + "</Parameters>", 0.25f},
        {"a value that is not a number", R"(<Parameters><PARAM id="mix" value="abc"/></Parameters>)", 1.0f},
        {"an empty value", R"(<Parameters><PARAM id="mix" value=""/></Parameters>)", 1.0f},
        {"a hexadecimal value", R"(<Parameters><PARAM id="mix" value="0x10"/></Parameters>)", 1.0f},
        {"two declarations", declaration + declaration + "<Parameters>" + mix + "</Parameters>", -1.0f},
        {"a processing instruction after the root", "<Parameters>" + mix + "</Parameters><?x?>", -1.0f},
        {"a processing instruction inside an element", "<Parameters>" + mix + "<?x?>b</Parameters>", -1.0f},
        {"a stray UTF-8 lead byte", "<Parameters>" + mix + "\xc3</Parameters>", -1.0f},
        {"30,000 levels deep", deep, -1.0f},
        {"a DTD reading a device", R"(<!DOCTYPE Parameters SYSTEM "/dev/zero"><Parameters>)" + mix + "</Parameters>",
         -1.0f},
        {"another root", "<Preset>" + mix + "</Preset>", -1.0f},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto state = dir.getChildFile ("in.state");
        const auto saved = dir.getChildFile ("out.state");
        const auto chunk = chunkAround (c.text);
        ASSERT_TRUE (state.replaceWithData (chunk.getData(), chunk.getSize()));
        // The path is shared by all cases; a file left from an accepted one would break the check
        // that a refusal writes nothing.
        saved.deleteFile();

        const auto run = runRenderer ({"--state", state.getFullPathName(), "--save-state", saved.getFullPathName()});
        if (c.mix < 0.0f)
        {
            EXPECT_EQ (run.exitCode, 1) << run.output;
            // Equality over both output streams also rules out any extra line; only trailing
            // whitespace is dropped.
            EXPECT_EQ (run.output.trimEnd(),
                       "kestrune-render: state file " + state.getFullPathName() + " is not a kestrune state");
            EXPECT_FALSE (saved.exists());
            continue;
        }

        EXPECT_EQ (run.exitCode, 0) << run.output;
        juce::MemoryBlock written;
        ASSERT_TRUE (saved.loadFileAsData (written));
        // A new processor per case, so no value carries over from the previous one.
        kestrune::KestruneProcessor loaded;
        ASSERT_TRUE (loaded.loadState (written.getData(), (int)written.getSize()));
        EXPECT_FLOAT_EQ (loaded.apvts.getRawParameterValue ("mix")->load(), c.mix);
    }
    dir.deleteRecursively();
}

} // namespace
