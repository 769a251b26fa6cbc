#pragma once

#include "SoundFileFormat.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

namespace kestrune
{

// The command line of kestrune-render, parsed but not yet checked against the
// files or the parameter layout.
class RenderOptions
{
public:
    using Format = SoundFileFormat::Kind;
    using BitDepth = SoundFileFormat::Depth;

    struct Setting
    {
        juce::String id;
        juce::String value;
    };

    // Parses argv[1 ...]; on failure returns the one-line reason.
    static juce::Result parse (const juce::StringArray& args, RenderOptions& options);

    static juce::String usage();

    // True when a render of IN to OUT (or of many INs into a folder) is asked
    // for, as opposed to only listing the parameters or converting a state.
    bool rendersAudio() const { return !inputPaths.empty(); }
    bool isBatch() const { return outDir.isNotEmpty(); }

    std::vector<juce::String> inputPaths;
    juce::String outputPath; // a single render's OUT
    juce::String outDir;     // a batch's folder
    int jobs = 0;            // workers of a batch; 0 for one per core
    std::optional<Format> format;
    std::optional<BitDepth> bitDepth;
    int blockSize = 512;
    std::vector<Setting> settings;
    std::vector<int> soloSlots; // counted from 1
    juce::String statePath;
    juce::String saveStatePath;
    bool listParams = false;
    bool force = false;
    bool showHelp = false;
    bool showVersion = false;
    bool allowNonfinite = false;

    static constexpr int kMaxBlockSize = 65536;
    static constexpr int kMaxJobs = 256;
};

} // namespace kestrune
