/*
 * Makes repeatable test signals, moves them through audio files, and offers two routes to a
 * processed result: KestruneProcessor called in the test itself, or the renderer started as a
 * child process. processDirectly returns a buffer lined up with its input, so it can be set
 * against what readAudio gets from a rendered file, and firstDifference then finds a sample whose
 * bits differ. The free functions keep no state between calls. RenderBinary holds a temporary
 * folder from SetUp to TearDown, and paths from file and fileNames depend on it. An ASSERT inside
 * a void helper leaves only that helper; the calling test carries on.
 */
#pragma once

// What the renderer's tests share: a programme that makes every model work,
// the processor run directly as a host would, and a fixture that runs the
// real kestrune-render binary in a folder of its own.

#include "TemporaryFolder.h"
#include "core/KestruneProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <functional>

namespace renderTest
{

using Configure = std::function<void (kestrune::KestruneProcessor&)>;

struct RunResult
{
    // Stays -1 when the process could not be started, which keeps that case apart from a real exit
    // code of 0.
    int exitCode = -1;
    juce::String output; // standard output and standard error together
};

// readAudio leaves these defaults when no registered format accepts the content, so a sampleRate
// of 0 marks an unreadable file.
struct AudioFile
{
    juce::AudioBuffer<float> samples;
    double sampleRate = 0.0;
    juce::String formatName;
    int bits = 0;
    bool isFloat = false;
};

// A few seconds that make every model work: drum-like noise bursts over a
// bass line, different on the two channels, peaking near -3 dBFS.
inline juce::AudioBuffer<float> programme (int numChannels, int numSamples, double rate)
{
    juce::AudioBuffer<float> buffer (numChannels, numSamples);
    // The fixed seed repeats the same noise on each call. Draws alternate between channels, so
    // channel 0 gets different noise in a mono buffer than in a stereo one.
    juce::Random random (1234);
    const auto beat = (int)(rate * 0.25);
    for (int i = 0; i < numSamples; ++i)
    {
        const auto t = (double)i / rate;
        const auto hit = std::exp (-(double)(i % beat) / (0.03 * rate));
        // Four beats at full level, then four at 0.3: at 48000 Hz a beat is 12000 samples, so the
        // level switches every 48000. The sum cannot exceed 0.25 + 0.45 = 0.7, about -3.1 dBFS.
        const auto loud = (i / (4 * beat)) % 2 == 0 ? 1.0 : 0.3;
        for (int ch = 0; ch < numChannels; ++ch)
        {
            const auto bass = 0.25 * std::sin (2.0 * juce::MathConstants<double>::pi * (55.0 + 27.5 * ch) * t);
            const auto noise = 0.45 * hit * (2.0 * random.nextDouble() - 1.0);
            buffer.setSample (ch, i, (float)(loud * (bass + noise)));
        }
    }
    return buffer;
}

inline juce::AudioBuffer<float> impulse (int numChannels, int numSamples, int index)
{
    juce::AudioBuffer<float> buffer (numChannels, numSamples);
    // The buffer's constructor leaves its samples uninitialised.
    buffer.clear();
    for (int ch = 0; ch < numChannels; ++ch)
        buffer.setSample (ch, index, 0.5f);
    return buffer;
}

inline std::unique_ptr<juce::AudioFormat> formatFor (const juce::File& file)
{
    const auto ext = file.getFileExtension();
    if (ext == ".aiff")
        return std::make_unique<juce::AiffAudioFormat>();
    if (ext == ".flac")
        return std::make_unique<juce::FlacAudioFormat>();
    return std::make_unique<juce::WavAudioFormat>();
}

inline void writeAudio (const juce::File& file, const juce::AudioBuffer<float>& samples, double rate, int bits)
{
    // A stream opened on an existing file starts at its end, so old content would stay in front of
    // the new.
    file.deleteFile();
    auto format = formatFor (file);
    auto stream = file.createOutputStream();
    ASSERT_NE (stream, nullptr);
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format->createWriterFor (stream.get(), rate, (unsigned int)samples.getNumChannels(), bits, {}, 0));
    ASSERT_NE (writer, nullptr);
    // The writer owns the stream from here on. Until it is known to exist, the unique_ptr must
    // keep ownership, or a failed creation would leak the stream.
    stream.release();
    ASSERT_TRUE (writer->writeFromAudioSampleBuffer (samples, 0, samples.getNumSamples()));
}

inline AudioFile readAudio (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    // By content, not by extension: the renderer may write any name.
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file.createInputStream()));
    AudioFile audio;
    if (reader == nullptr)
        return audio;
    audio.samples.setSize ((int)reader->numChannels, (int)reader->lengthInSamples);
    reader->read (&audio.samples, 0, (int)reader->lengthInSamples, 0, true, true);
    audio.sampleRate = reader->sampleRate;
    audio.formatName = reader->getFormatName();
    audio.bits = (int)reader->bitsPerSample;
    audio.isFloat = reader->usesFloatingPointData;
    return audio;
}

// The processor run directly, the way a host with a fixed block size would:
// the input followed by `latency` zeros, the first `latency` samples dropped.
inline juce::AudioBuffer<float> processDirectly (const juce::AudioBuffer<float>& input, double rate, int blockSize,
                                                 const Configure& configure, int* latencyOut = nullptr)
{
    kestrune::KestruneProcessor processor;
    const auto channels = input.getNumChannels();
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    EXPECT_TRUE (processor.setBusesLayout (layout));
    processor.setNonRealtime (true);
    // Has to come before prepareToPlay, so that the latency read afterwards belongs to this
    // configuration.
    if (configure)
        configure (processor);
    processor.setRateAndBufferSizeDetails (rate, blockSize);
    processor.prepareToPlay (rate, blockSize);
    const auto latency = processor.getLatency();
    if (latencyOut != nullptr)
        *latencyOut = latency;

    // With 1000 input samples, a latency of 64 and blocks of 256, the stream holds 1064: four full
    // blocks and one of 40. Samples 64 to 1063 are returned, matching input 0 to 999.
    const auto length = input.getNumSamples();
    juce::AudioBuffer<float> stream (channels, length + latency);
    stream.clear();
    for (int ch = 0; ch < channels; ++ch)
        stream.copyFrom (ch, 0, input, ch, 0, length);

    juce::MidiBuffer midi;
    for (int pos = 0; pos < stream.getNumSamples(); pos += blockSize)
    {
        const auto n = std::min (blockSize, stream.getNumSamples() - pos);
        // Refers to the stream's own memory, so processBlock leaves its result in place there.
        juce::AudioBuffer<float> block (stream.getArrayOfWritePointers(), channels, pos, n);
        processor.processBlock (block, midi);
    }

    juce::AudioBuffer<float> output (channels, length);
    for (int ch = 0; ch < channels; ++ch)
        output.copyFrom (ch, 0, stream, ch, latency, length);
    return output;
}

inline void setParameter (kestrune::KestruneProcessor& processor, const char* id, float value)
{
    auto* parameter = processor.apvts.getParameter (id);
    ASSERT_NE (parameter, nullptr) << id;
    // The host-facing call takes a 0 to 1 position; value is given in the parameter's own units.
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

// Every name in folder, hidden ones too (a temporary file left behind is a
// failure), sorted.
inline juce::StringArray allNames (const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& entry : folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
        names.add (entry.getFileName());
    for (const auto& entry : folder.findChildFiles (juce::File::findFilesAndDirectories, false, ".*"))
        names.addIfNotAlreadyThere (entry.getFileName());
    names.sort (false);
    return names;
}

// Returns -1 when nothing differs. Comparing bits means 0.0 and -0.0 differ while identical NaNs
// match. Channels are searched in turn, so the index is from the lowest differing channel, not
// necessarily the earliest in time. b needs at least the channels and samples of a.
inline int firstDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        for (int i = 0; i < a.getNumSamples(); ++i)
            if (std::memcmp (a.getReadPointer (ch) + i, b.getReadPointer (ch) + i, sizeof (float)) != 0)
                return i;
    return -1;
}

class RenderBinary : public testing::Test
{
protected:
    void SetUp() override
    {
        folder = std::make_unique<kestrune::test::TemporaryFolder> ("kestrune-render-test");
        ASSERT_TRUE (folder->exists()) << folder->getError();
        dir = folder->getFile();
    }

    void TearDown() override { folder.reset(); }

    juce::File file (const juce::String& name) const { return dir.getChildFile (name); }

    static RunResult run (juce::StringArray args)
    {
        args.insert (0, KESTRUNE_RENDER_BINARY);
        juce::ChildProcess process;
        RunResult result;
        if (!process.start (args, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
            return result;
        // Read before waiting: a child that fills the pipe blocks until someone empties it, and
        // would not finish.
        result.output = process.readAllProcessOutput();
        process.waitForProcessToFinish (60000);
        result.exitCode = (int)process.getExitCode();
        return result;
    }

    RunResult render (const juce::File& in, const juce::File& out, juce::StringArray extra = {}) const
    {
        // Both are inserted at index 0, output first, so the final order is input, output, extras.
        extra.insert (0, out.getFullPathName());
        extra.insert (0, in.getFullPathName());
        return run (extra);
    }

    juce::StringArray fileNames() const { return allNames (dir); }

    std::unique_ptr<kestrune::test::TemporaryFolder> folder;
    juce::File dir;
};

} // namespace renderTest
