#pragma once

#include "SignalStats.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>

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
};

// The progress bar on standard error (drawn only when it is a terminal) and
// the summary on standard output.
class RenderReport
{
public:
    RenderReport();

    // Redraws the bar when the shown percentage changes.
    void progress (std::int64_t done, std::int64_t total);
    void finishProgress();

    static juce::String summary (const RenderResult& result);

private:
    bool drawsProgress = false;
    int shownPermille = -1;
};

} // namespace kestrune
