#pragma once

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
    enum class Format
    {
        wav,
        aiff,
        flac
    };

    // A bit depth as the output formats know it: 8, 16 or 24-bit integers, or
    // 32-bit floating point.
    struct BitDepth
    {
        int bits = 24;
        bool isFloat = false;

        bool operator== (const BitDepth& other) const { return bits == other.bits && isFloat == other.isFloat; }
        juce::String describe() const;
    };

    struct Setting
    {
        juce::String id;
        juce::String value;
    };

    // Parses argv[1 ...]; on failure returns the one-line reason.
    static juce::Result parse (const juce::StringArray& args, RenderOptions& options);

    static juce::String usage();
    static juce::String formatName (Format format);
    static std::optional<Format> formatFromExtension (const juce::File& file);

    // True when a render of IN to OUT is asked for, as opposed to only
    // listing the parameters or converting a state.
    bool rendersAudio() const { return inputPath.isNotEmpty(); }

    juce::String inputPath;
    juce::String outputPath;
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

    static constexpr int kMaxBlockSize = 65536;
};

} // namespace kestrune
