#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace kestrune
{

// Opens a file named on the command line for reading, refusing anything but
// a regular file: a FIFO would block the renderer for ever and a device such
// as /dev/zero never ends. The file is opened non-blocking, checked with
// fstat, and only then switched to ordinary blocking reads.
class RegularFile
{
public:
    // On success fd is open (the caller closes it) and size is the file's
    // size. what names the file in messages ("state file " or "").
    static juce::Result openForReading (const juce::File& file, const juce::String& what, int& fd, std::int64_t& size);

    // Reads the whole file into data, refusing one larger than maxBytes.
    static juce::Result read (const juce::File& file, const juce::String& what, std::int64_t maxBytes,
                              juce::MemoryBlock& data);
};

} // namespace kestrune
