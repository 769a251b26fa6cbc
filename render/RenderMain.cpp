// kestrune-render: runs kestrune's processor over audio files.

#include "OutputFile.h"
#include "ProcessorSettings.h"
#include "RenderBatch.h"
#include "RenderJob.h"
#include "RenderOptions.h"
#include "RenderReport.h"

#include "core/BuildInfo.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <iostream>
#include <sndfile.h>
#include <unistd.h>

namespace
{
constexpr int kUsageError = 2;
constexpr int kRenderError = 1;

std::atomic<bool> interrupted{false};
std::FILE* console = stderr;

extern "C" void onTerminatingSignal (int)
{
    interrupted.store (true);
}

// Every signal whose default action ends the process, and which can be
// caught, stops the render between two blocks, so that the temporary file is
// removed as after any other failure. A signal the caller ignores stays
// ignored (nohup's SIGHUP), except SIGINT and SIGTERM, which always stop a
// render, as a shell's background job would otherwise ignore Ctrl-C's.
// SIGXFSZ is ignored instead: write() then fails with EFBIG, which is
// reported as a full disk.
void handleTerminatingSignals()
{
    static_assert (std::atomic<bool>::is_always_lock_free);
    struct sigaction action
    {
    };
    action.sa_handler = onTerminatingSignal;
    sigemptyset (&action.sa_mask);
    action.sa_flags = SA_RESTART;

    const auto handle = [&action] (int signalNumber)
    {
        struct sigaction previous
        {
        };
        if (sigaction (signalNumber, nullptr, &previous) != 0)
            return;
        if (previous.sa_handler == SIG_IGN && signalNumber != SIGINT && signalNumber != SIGTERM)
            return;
        sigaction (signalNumber, &action, nullptr);
    };
    for (const auto signalNumber : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM, SIGXCPU,
                                    SIGVTALRM, SIGPROF, SIGIO, SIGPWR, SIGSTKFLT})
        handle (signalNumber);
    for (int signalNumber = SIGRTMIN; signalNumber <= SIGRTMAX; ++signalNumber)
        handle (signalNumber);

    struct sigaction ignore
    {
    };
    ignore.sa_handler = SIG_IGN;
    sigemptyset (&ignore.sa_mask);
    sigaction (SIGXFSZ, &ignore, nullptr);
}

// The decoders inside libsndfile (mpg123 among them) print their own notes on
// standard error while they read a damaged file, which would break the
// renderer's one-line errors. The renderer's own messages and progress bar go
// to a copy of standard error; the descriptor itself points at /dev/null.
std::FILE* takeConsole()
{
    const auto saved = fcntl (STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (saved < 0)
        return stderr;
    const auto null = ::open ("/dev/null", O_WRONLY | O_CLOEXEC);
    auto* stream = null >= 0 ? fdopen (saved, "w") : nullptr;
    if (stream == nullptr)
    {
        ::close (saved);
        if (null >= 0)
            ::close (null);
        return stderr;
    }
    dup2 (null, STDERR_FILENO);
    ::close (null);
    std::setvbuf (stream, nullptr, _IONBF, 0);
    return stream;
}

int fail (const juce::Result& result, int status)
{
    std::cout << std::flush;
    std::fprintf (console, "kestrune-render: %s\n", result.getErrorMessage().toRawUTF8());
    std::fflush (console);
    return status;
}

// The settings line a batch or a state conversion prints before its work.
void printSettings (const kestrune::ProcessorSettings& settings)
{
    const auto changed = settings.describeChanges();
    std::cout << "Settings: "
              << (changed.isEmpty() ? juce::String ("all at their defaults") : changed.joinIntoString (", ")) << "\n";
    auto notes = settings.getSnapNotes();
    notes.addArray (settings.soloWarnings());
    for (const auto& note : notes)
        std::cout << "Note: " << note << "\n";
    std::cout << std::flush;
}

int renderBatch (const kestrune::RenderOptions& options, kestrune::ProcessorSettings& settings)
{
    using namespace kestrune;

    RenderBatch batch (options, console, interrupted);
    if (auto planned = batch.plan(); planned.failed())
        return fail (planned, kUsageError);

    if (auto applied = settings.apply (options); applied.failed())
        return fail (applied, kRenderError);
    printSettings (settings);
    if (auto prepared = batch.prepareWorkers ([&options] (KestruneProcessor& processor)
                                              { return ProcessorSettings (processor).apply (options); });
        prepared.failed())
        return fail (prepared, kRenderError);

    const auto failed = batch.run();
    std::cout << "Rendered " << batch.numFiles() - failed << " of " << batch.numFiles() << " files with "
              << batch.numWorkers() << (batch.numWorkers() == 1 ? " worker" : " workers") << std::endl;
    if (failed > 0)
        return fail (juce::Result::fail (juce::String (failed) + " of " + juce::String (batch.numFiles()) +
                                         " files were not written" + (interrupted.load() ? " (interrupted)" : "")),
                     kRenderError);
    return 0;
}

int runRenderer (int argc, char* argv[])
{
    using namespace kestrune;

    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::CharPointer_UTF8 (argv[i]));

    RenderOptions options;
    if (auto parsed = RenderOptions::parse (args, options); parsed.failed())
        return fail (parsed, kUsageError);

    if (options.showHelp)
    {
        std::cout << RenderOptions::usage();
        return 0;
    }
    if (options.showVersion)
    {
        std::cout << "kestrune-render " << kVersionString << " (build " << kBuildNumber << ", " << sf_version_string()
                  << ")" << std::endl;
        return 0;
    }

    handleTerminatingSignals();
    console = takeConsole();
    // Reads the umask once, before a batch's workers create files.
    OutputFile::creationMode();

    KestruneProcessor processor;
    ProcessorSettings settings (processor);

    if (options.listParams)
    {
        std::cout << settings.listParameters();
        if (!options.rendersAudio() && options.saveStatePath.isEmpty())
            return 0;
    }

    if (auto checked = settings.checkSettings (options); checked.failed())
        return fail (checked, kUsageError);

    const auto cwd = juce::File::getCurrentWorkingDirectory();
    const auto stateFile = cwd.getChildFile (options.saveStatePath);
    if (options.saveStatePath.isNotEmpty())
    {
        if (options.rendersAudio() && !options.isBatch() &&
            (stateFile == cwd.getChildFile (options.outputPath) ||
             stateFile == cwd.getChildFile (options.inputPaths[0])))
            return fail (juce::Result::fail ("--save-state names an audio file, " + stateFile.getFullPathName()),
                         kUsageError);
        if (auto checked = OutputFile (stateFile).checkTarget (options.force); checked.failed())
            return fail (checked, kRenderError);
    }

    if (options.isBatch())
    {
        if (const auto status = renderBatch (options, settings); status != 0)
            return status;
    }
    else if (options.rendersAudio())
    {
        RenderJob job (options, cwd.getChildFile (options.inputPaths[0]), cwd.getChildFile (options.outputPath),
                       interrupted);
        if (auto checked = job.check(); checked.failed())
            return fail (checked, job.isUsageError() ? kUsageError : kRenderError);

        if (auto applied = settings.apply (options); applied.failed())
            return fail (applied, kRenderError);

        RenderReport report (console);
        RenderResult result;
        result.settings = settings.describeChanges();
        result.notes = settings.getSnapNotes();
        result.notes.addArray (settings.soloWarnings());
        const auto rendered = job.run (
            processor, result, [&report] (std::int64_t done, std::int64_t total) { report.progress (done, total); });
        report.finishProgress();
        if (rendered.failed())
            return fail (rendered, kRenderError);
        std::cout << RenderReport::summary (result);
    }
    else if (auto applied = settings.apply (options); applied.failed())
    {
        return fail (applied, kRenderError);
    }
    else
    {
        for (const auto& note : settings.getSnapNotes())
            std::cout << "Note: " << note << std::endl;
    }

    if (options.saveStatePath.isNotEmpty())
    {
        if (auto saved = settings.saveState (stateFile, options.force); saved.failed())
            return fail (saved, kRenderError);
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
