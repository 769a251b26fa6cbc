#pragma once

#include "SignalStats.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <cstdio>

namespace kestrune
{

// What a finished render measured, for the summary.
struct RenderResult
{
    juce::String inputDescription;
    juce::String outputDescription;
    juce::File outputFile;
    double sampleRate = 44100.0;
    std::int64_t lengthInSamples = 0;
    int latency = 0;
    bool integerOutput = false; // clips above full scale
    SignalStats inputLevel;
    SignalStats outputLevel;
    std::array<float, 7> largestGrDb{};
    std::array<juce::String, 7> slotNames;
    juce::StringArray settings; // every setting that differs from its default
    juce::StringArray notes;    // values snapped to their step, soloed slots that are off
};

// The progress bar on the console (drawn only when it is a terminal) and the
// summary on standard output.
class RenderReport
{
public:
    explicit RenderReport (std::FILE* console);

    // Redraws the bar when the shown percentage changes.
    void progress (std::int64_t done, std::int64_t total);
    // A batch's bar: the files finished and the time left, from the frames
    // rendered so far against the elapsed time.
    void batchProgress (std::int64_t done, std::int64_t total, int filesDone, int files, double elapsedSeconds);
    void finishProgress();

    static juce::String summary (const RenderResult& result);
    // One line for a file of a batch.
    static juce::String batchLine (const RenderResult& result);

private:
    void draw (int permille, const juce::String& after);

    std::FILE* console;
    bool drawsProgress = false;
    int shownPermille = -1;
    int shownFiles = -1;
};

} // namespace kestrune
