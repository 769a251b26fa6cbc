// kestrune-render: runs kestrune's processor over audio files.

#include "OutputFile.h"
#include "ProcessorSettings.h"
#include "RenderJob.h"
#include "RenderOptions.h"
#include "RenderReport.h"

#include <atomic>
#include <csignal>
#include <iostream>

namespace
{
std::atomic<bool> interrupted{false};

extern "C" void onInterrupt (int)
{
    interrupted.store (true);
}

int fail (const juce::Result& result, int status = 1)
{
    std::cerr << "kestrune-render: " << result.getErrorMessage() << std::endl;
    return status;
}

int runRenderer (int argc, char* argv[])
{
    using namespace kestrune;

    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::CharPointer_UTF8 (argv[i]));

    RenderOptions options;
    if (auto parsed = RenderOptions::parse (args, options); parsed.failed())
        return fail (parsed, 2);

    if (options.showHelp)
    {
        std::cout << RenderOptions::usage();
        return 0;
    }

    KestruneProcessor processor;
    ProcessorSettings settings (processor);

    if (options.listParams)
    {
        std::cout << settings.listParameters();
        if (!options.rendersAudio() && options.saveStatePath.isEmpty())
            return 0;
    }

    RenderReport report;
    RenderJob job (options, processor, report, interrupted);

    if (options.rendersAudio())
        if (auto checked = job.check(); checked.failed())
            return fail (checked);

    const auto stateFile = juce::File::getCurrentWorkingDirectory().getChildFile (options.saveStatePath);
    if (options.saveStatePath.isNotEmpty())
    {
        const auto cwd = juce::File::getCurrentWorkingDirectory();
        if (options.rendersAudio() &&
            (stateFile == cwd.getChildFile (options.outputPath) || stateFile == cwd.getChildFile (options.inputPath)))
            return fail (juce::Result::fail ("--save-state names an audio file, " + stateFile.getFullPathName()));
        if (auto checked = kestrune::OutputFile (stateFile).checkTarget (options.force); checked.failed())
            return fail (checked);
    }

    if (auto applied = settings.apply (options); applied.failed())
        return fail (applied);

    if (options.rendersAudio())
    {
        std::signal (SIGINT, onInterrupt);
        std::signal (SIGTERM, onInterrupt);

        RenderResult result;
        const auto rendered = job.run (result);
        report.finishProgress();
        if (rendered.failed())
            return fail (rendered);
        std::cout << RenderReport::summary (result);
    }

    if (options.saveStatePath.isNotEmpty())
    {
        if (auto saved = settings.saveState (stateFile, options.force); saved.failed())
            return fail (saved);
        std::cout << "Saved the state to " << stateFile.getFullPathName() << std::endl;
    }

    return 0;
}
} // namespace

int main (int argc, char* argv[])
{
    // The parameter tree state runs on JUCE's message machinery.
    juce::ScopedJuceInitialiser_GUI juce;
    return runRenderer (argc, argv);
}
