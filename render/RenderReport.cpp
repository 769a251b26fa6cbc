/*
 * Draws the progress bar of a render or a batch and words the results of finished files. Both
 * progress calls reduce the frame counts to permille, return early when the picture would not
 * change, and share draw(); shownPermille and shownFiles remember what is on screen until
 * finishProgress() clears it. The result texts are static functions that keep no state and return
 * strings for the caller to print.
 */
#include "RenderReport.h"

#include <cmath>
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
    // 5.25 seconds give 0 minutes and "5.250", padded to six characters: 0:05.250.
    const auto minutes = (int)(seconds / 60.0);
    const auto rest = seconds - 60.0 * minutes;
    return juce::String (minutes) + ":" + juce::String (rest, 3).paddedLeft ('0', 6);
}
} // namespace

RenderReport::RenderReport (std::FILE* consoleStream) :
    console (consoleStream), drawsProgress (isatty (fileno (consoleStream)) != 0)
{
}

void RenderReport::draw (int permille, const juce::String& after)
{
    constexpr int width = 40;
    // Cells of 2.5% each, rounded down: 505 permille fill 20 of the 40, beside a figure of 50%.
    const auto filled = permille * width / 1000;
    std::fprintf (console, "\r[%s%s] %3d%%%s", juce::String::repeatedString ("#", filled).toRawUTF8(),
                  juce::String::repeatedString ("-", width - filled).toRawUTF8(), permille / 10, after.toRawUTF8());
    std::fflush (console);
}

void RenderReport::progress (std::int64_t done, std::int64_t total)
{
    if (!drawsProgress || total <= 0)
        return;

    const auto permille = (int)(1000 * done / total);
    // The starting -1 divided by 10 is 0 in integer arithmetic, so this bar first appears at 1%
    // and then moves once per whole percent.
    if (permille / 10 == shownPermille / 10)
        return;
    shownPermille = permille;
    draw (permille, {});
}

void RenderReport::batchProgress (std::int64_t done, std::int64_t total, int filesDone, int files,
                                  double elapsedSeconds)
{
    if (!drawsProgress || total <= 0)
        return;

    // Holding done within the total stops the bar at 100% if more frames are rendered than the
    // total foresaw.
    const auto permille = (int)(1000 * juce::jlimit<std::int64_t> (0, total, done) / total);
    // A finished file forces a redraw too, and the first call draws at once because shownFiles
    // starts at -1.
    if (permille / 10 == shownPermille / 10 && filesDone == shownFiles)
        return;
    shownPermille = permille;
    shownFiles = filesDone;

    juce::String after;
    after << "  " << filesDone << "/" << files << " files";
    if (done > 0 && done < total)
    {
        // Assumes the average speed so far: 30 s for a quarter of the frames leave 90 s, shown as
        // 1:30.
        const auto left = (int)std::ceil (elapsedSeconds * (double)(total - done) / (double)done);
        after << ", " << left / 60 << ":" << juce::String (left % 60).paddedLeft ('0', 2) << " left";
    }
    // Erases the rest of the line, since this text can be shorter than the one it overwrites.
    draw (permille, after + "\033[K");
}

void RenderReport::finishProgress()
{
    if (drawsProgress && shownPermille >= 0)
    {
        // Clears the bar's line so that messages after it start clean.
        std::fprintf (console, "\r\033[K");
        std::fflush (console);
    }
    // Back to the starting values, so that a later bar is drawn afresh.
    shownPermille = -1;
    shownFiles = -1;
}

juce::String RenderReport::batchLine (const RenderResult& result)
{
    return "Wrote " + result.outputFile.getFullPathName() + " (" + result.outputDescription + ", peak in " +
           levelText (result.inputLevel.peakDb()) + ", out " + levelText (result.outputLevel.peakDb()) + ")\n";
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
    row ("settings",
         result.settings.isEmpty() ? juce::String ("all at their defaults") : result.settings.joinIntoString (", "));
    for (const auto& note : result.notes)
        row ("note", note);
    row ("level in",
         "peak " + levelText (result.inputLevel.peakDb()) + ", RMS " + levelText (result.inputLevel.rmsDb()));
    row ("level out",
         "peak " + levelText (result.outputLevel.peakDb()) + ", RMS " + levelText (result.outputLevel.rmsDb()));
    // Above 0 dB means a sample beyond 1.0 in size, which integer output cannot store.
    if (result.integerOutput && result.outputLevel.peakDb() > 0.0)
        row ("note", "the output goes above 0 dBFS and was clipped; lower output_gain or use --bits 32f");
    text << "  largest gain reduction per slot:\n";
    for (size_t k = 0; k < result.largestGrDb.size(); ++k)
        text << "    " << juce::String ((int)k + 1) << " " << result.slotNames[k].paddedRight (' ', 10)
             << juce::String (result.largestGrDb[k], 1).paddedLeft (' ', 5) << " dB\n";
    return text;
}

} // namespace kestrune
