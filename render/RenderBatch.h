#pragma once

#include "RenderOptions.h"
#include "RenderReport.h"

#include "core/KestruneProcessor.h"

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace kestrune
{

// Many inputs rendered into one folder by a pool of workers, each with its
// own processor configured the same way; every file is rendered exactly as a
// single render of it would be. A file that fails is reported and the others
// go on.
class RenderBatch
{
public:
    using Configure = std::function<juce::Result (KestruneProcessor&)>;

    RenderBatch (const RenderOptions& options, std::FILE* console, const std::atomic<bool>& cancelled);

    // Names each input's output in the folder and refuses outputs that would
    // collide, before anything is read or written.
    juce::Result plan();

    // Makes and configures the workers' processors (here, on the calling
    // thread), renders every file and returns how many failed.
    juce::Result prepareWorkers (const Configure& configure);
    int run();

    int numFiles() const { return (int)inputs.size(); }
    int numWorkers() const { return (int)processors.size(); }

private:
    const RenderOptions& options;
    std::FILE* console;
    const std::atomic<bool>& cancelled;

    std::vector<juce::File> inputs, outputs;
    std::vector<std::unique_ptr<KestruneProcessor>> processors;
};

} // namespace kestrune
