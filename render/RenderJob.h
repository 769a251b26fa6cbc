#pragma once

#include "RenderOptions.h"
#include "RenderReport.h"

#include "core/KestruneProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>

namespace kestrune
{

// One render of IN to OUT through a configured processor: checks the files,
// streams the input through the processor block by block at the file's rate,
// compensates the latency, and writes OUT through a temporary file so that a
// failed render leaves nothing behind.
class RenderJob
{
public:
    RenderJob (const RenderOptions& options, KestruneProcessor& processor, RenderReport& report,
               const std::atomic<bool>& cancelled);

    // Checks everything that can be checked before the processor is touched:
    // the input is readable and supported, OUT differs from IN and may be
    // written, and the output format can hold the chosen bit depth.
    juce::Result check();

    // Runs the render; check() must have succeeded.
    juce::Result run (RenderResult& result);

private:
    juce::Result chooseOutputFormat();

    const RenderOptions& options;
    KestruneProcessor& processor;
    RenderReport& report;
    const std::atomic<bool>& cancelled;

    juce::File inputFile, outputFile;
    juce::AudioFormatManager formats;
    std::unique_ptr<juce::AudioFormatReader> reader;
    RenderOptions::Format outputFormat = RenderOptions::Format::wav;
    RenderOptions::BitDepth outputDepth;
};

} // namespace kestrune
