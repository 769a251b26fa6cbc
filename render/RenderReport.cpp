#include "RenderReport.h"

#include <cstdio>
#include <unistd.h>

namespace kestrune
{

namespace
{
juce::String levelText (double db)
{
    return std::isfinite (db) ? juce::String (db, 1) + " dBFS" : juce::String ("-inf dBFS");
}

juce::String durationText (double seconds)
{
    const auto minutes = (int)(seconds / 60.0);
    const auto rest = seconds - 60.0 * minutes;
    return juce::String (minutes) + ":" + juce::String (rest, 3).paddedLeft ('0', 6);
}
} // namespace

RenderReport::RenderReport() : drawsProgress (isatty (STDERR_FILENO) != 0) {}

void RenderReport::progress (std::int64_t done, std::int64_t total)
{
    if (!drawsProgress || total <= 0)
        return;

    const auto permille = (int)(1000 * done / total);
    if (permille / 10 == shownPermille / 10)
        return;
    shownPermille = permille;

    constexpr int width = 40;
    const auto filled = permille * width / 1000;
    std::fprintf (stderr, "\r[%s%s] %3d%%", juce::String::repeatedString ("#", filled).toRawUTF8(),
                  juce::String::repeatedString ("-", width - filled).toRawUTF8(), permille / 10);
    std::fflush (stderr);
}

void RenderReport::finishProgress()
{
    if (drawsProgress && shownPermille >= 0)
    {
        // Clears the bar's line so that messages after it start clean.
        std::fprintf (stderr, "\r\033[K");
        std::fflush (stderr);
    }
    shownPermille = -1;
}

juce::String RenderReport::summary (const RenderResult& result)
{
    juce::String text;
    const auto row = [&text] (const juce::String& label, const juce::String& value)
    { text << "  " << label.paddedRight (' ', 10) << value << "\n"; };

    text << "Wrote " << result.outputFile.getFullPathName() << "\n";
    row ("input", result.inputDescription);
    row ("output", result.outputDescription);
    row ("length", durationText ((double)result.lengthInSamples / result.sampleRate) + " (" +
                       juce::String (result.lengthInSamples) + " samples)");
    row ("latency", juce::String (result.latency) + " samples (" +
                        juce::String (1000.0 * result.latency / result.sampleRate, 2) + " ms), compensated");
    row ("level in",
         "peak " + levelText (result.inputLevel.peakDb()) + ", RMS " + levelText (result.inputLevel.rmsDb()));
    row ("level out",
         "peak " + levelText (result.outputLevel.peakDb()) + ", RMS " + levelText (result.outputLevel.rmsDb()));
    if (result.integerOutput && result.outputLevel.peakDb() > 0.0)
        row ("note", "the output goes above 0 dBFS and was clipped; lower output_gain or use --bits 32f");
    text << "  largest gain reduction per slot:\n";
    for (size_t k = 0; k < result.largestGrDb.size(); ++k)
        text << "    " << juce::String ((int)k + 1) << " " << result.slotNames[k].paddedRight (' ', 10)
             << juce::String (result.largestGrDb[k], 1).paddedLeft (' ', 5) << " dB\n";
    return text;
}

} // namespace kestrune
