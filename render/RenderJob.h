#pragma once

#include "RenderOptions.h"
#include "RenderReport.h"
#include "SoundFileReader.h"

#include "core/KestruneProcessor.h"

#include <atomic>
#include <functional>

namespace kestrune
{

// One render of IN to OUT through a configured processor: checks the files,
// streams the input through the processor block by block at the file's rate,
// compensates the latency, and writes OUT through a temporary file so that a
// failed render leaves nothing behind.
class RenderJob
{
public:
    // Called with the frames done and the frames in all after each block.
    using Progress = std::function<void (std::int64_t done, std::int64_t total)>;

    RenderJob (const RenderOptions& options, const juce::File& inputFile, const juce::File& outputFile,
               const std::atomic<bool>& cancelled);

    // Checks everything that can be checked before the processor is touched:
    // the input is readable and supported, OUT differs from IN and may be
    // written, and the output format can hold the chosen bit depth.
    juce::Result check();

    // The frames check() found in the input plus the processor's tail; an
    // estimate for progress.
    std::int64_t numInputFrames() const { return reader.numFrames(); }

    // Runs the render; check() must have succeeded.
    juce::Result run (KestruneProcessor& processor, RenderResult& result, const Progress& progress);

    const juce::File& getOutputFile() const { return outputFile; }

    // True when check() failed on the command line itself (a format or
    // depth the output cannot take) rather than on a file.
    bool isUsageError() const { return usageError; }

private:
    juce::Result chooseOutputFormat();

    const RenderOptions& options;
    const std::atomic<bool>& cancelled;

    juce::File inputFile, outputFile;
    SoundFileReader reader;
    RenderOptions::Format outputFormat = RenderOptions::Format::wav;
    RenderOptions::BitDepth outputDepth;
    bool usageError = false;
};

} // namespace kestrune
