/*
 * Renders a list of files on several threads, each thread owning one processor. The calls go in
 * order: plan fills the paired input and output lists, prepareWorkers sizes the pool from them,
 * and run starts the threads. Workers draw file indices from one atomic counter, while a mutex
 * guards the report, the totals and the counts they share with the calling thread, which draws the
 * progress.
 */
#include "RenderBatch.h"

#include "RenderJob.h"

#include <chrono>
#include <condition_variable>
#include <iostream>
#include <map>
#include <mutex>
#include <thread>

namespace kestrune
{

// The options and the cancel flag are held by reference, so both must outlive the batch.
RenderBatch::RenderBatch (const RenderOptions& renderOptions, std::FILE* consoleStream,
                          const std::atomic<bool>& cancelFlag) :
    options (renderOptions),
    console (consoleStream), cancelled (cancelFlag)
{
}

juce::Result RenderBatch::plan()
{
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    const auto folder = cwd.getChildFile (options.outDir);
    if (!folder.isDirectory())
        return juce::Result::fail ("cannot write into " + folder.getFullPathName() + ": no such folder");

    // With --format the outputs take that format's extension; otherwise each
    // keeps its input's name and so its format.
    const auto extension = options.format ? juce::String (".") + SoundFileFormat::optionName (*options.format) : "";
    std::map<juce::String, juce::File> byOutput;
    for (const auto& path : options.inputPaths)
    {
        const auto input = cwd.getChildFile (path);
        const auto name = extension.isEmpty() ? input.getFileName() : input.getFileNameWithoutExtension() + extension;
        const auto output = folder.getChildFile (name);
        // emplace leaves an earlier entry in place, so existing still names the first input with
        // this output. Without --format, a/x.wav and b/x.wav collide this way.
        const auto [existing, added] = byOutput.emplace (output.getFullPathName(), input);
        if (!added)
            return juce::Result::fail (existing->second.getFullPathName() + " and " + input.getFullPathName() +
                                       " would both be written to " + output.getFullPathName());
        inputs.push_back (input);
        outputs.push_back (output);
    }
    return juce::Result::ok();
}

juce::Result RenderBatch::prepareWorkers (const Configure& configure)
{
    // hardware_concurrency may return 0 when the count is unknown, hence the floor of 1.
    const auto cores = (int)std::max (1u, std::thread::hardware_concurrency());
    // A job count of 0 means one worker per core, and there are never more workers than files: 8
    // cores and 3 files give 3.
    const auto workers = std::min (options.jobs > 0 ? options.jobs : cores, (int)inputs.size());
    for (int w = 0; w < workers; ++w)
    {
        processors.push_back (std::make_unique<KestruneProcessor>());
        if (auto configured = configure (*processors.back()); configured.failed())
            return configured;
    }
    return juce::Result::ok();
}

int RenderBatch::run()
{
    RenderReport report (console);
    std::mutex lock;
    std::condition_variable changed;
    std::atomic<std::size_t> next{0};
    std::atomic<std::int64_t> framesDone{0};
    std::int64_t framesTotal = 0; // grows as the workers open their files
    int filesDone = 0, failures = 0, running = (int)processors.size();
    const auto start = std::chrono::steady_clock::now();

    // Call with lock held: the workers and the progress loop share the report.
    const auto say = [&] (std::FILE* stream, const juce::String& text)
    {
        report.finishProgress();
        std::fputs (text.toRawUTF8(), stream);
        std::fflush (stream);
    };

    const auto work = [&] (KestruneProcessor& processor)
    {
        // The increment hands each index to one worker only. Cancelling keeps further files from
        // starting; a file already running sees the flag in its own job.
        for (auto index = next++; index < inputs.size() && !cancelled.load(); index = next++)
        {
            RenderJob job (options, inputs[index], outputs[index], cancelled);
            RenderResult result;
            std::int64_t counted = 0;
            auto outcome = job.check();
            if (outcome.wasOk())
            {
                {
                    const std::scoped_lock guard (lock);
                    framesTotal += job.numInputFrames();
                }
                outcome = job.run (processor, result,
                                   [&] (std::int64_t done, std::int64_t total)
                                   {
                                       // The job counts frames including the processor's latency,
                                       // so they are scaled back to input frames: 600 of 1200 with
                                       // 1000 input frames is 500. Only the growth since the last
                                       // call is added to the shared sum.
                                       const auto frames = std::min (done, total) * job.numInputFrames() / total;
                                       framesDone += frames - counted;
                                       counted = frames;
                                   });
            }

            const std::scoped_lock guard (lock);
            ++filesDone;
            if (outcome.failed())
            {
                ++failures;
                say (console, "kestrune-render: " + outcome.getErrorMessage() + "\n");
            }
            else
            {
                say (stdout, RenderReport::batchLine (result));
            }
            changed.notify_all();
        }

        const std::scoped_lock guard (lock);
        // The last worker out brings this to 0, which ends the progress loop below.
        --running;
        changed.notify_all();
    };

    std::vector<std::thread> threads;
    // std::ref passes the processor itself, since a thread otherwise copies its arguments.
    for (auto& processor : processors)
        threads.emplace_back (work, std::ref (*processor));

    {
        std::unique_lock guard (lock);
        while (running > 0)
        {
            // The bar is drawn here, a few times a second, not by the workers.
            changed.wait_for (guard, std::chrono::milliseconds (200));
            const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
            // Files not opened yet count as the average of those that were.
            const auto opened = std::max<std::int64_t> (1, (std::int64_t)std::min (next.load(), inputs.size()));
            // With 3000 frames in 2 opened files out of 6, the estimate is 9000.
            const auto estimate = framesTotal * (std::int64_t)inputs.size() / opened;
            report.batchProgress (framesDone.load(), std::max<std::int64_t> (1, estimate), filesDone,
                                  (int)inputs.size(), elapsed.count());
        }
        report.finishProgress();
    }

    for (auto& thread : threads)
        thread.join();

    // Files left unstarted after a cancel count as failures: 10 files with 6 done, 1 of them
    // failed, return 5.
    const auto notStarted = (int)inputs.size() - filesDone;
    return failures + notStarted;
}

} // namespace kestrune
