#pragma once

#include "FileDescriptorIo.h"

#include <juce_core/juce_core.h>

#include <memory>

namespace kestrune
{

// A file that appears complete or not at all. Everything is written to a
// hidden temporary file beside the target; commit() checks that every byte
// reached the disk (each write, fsync, close and the final size) and only then
// moves it into place, without replacing a file that appeared meanwhile
// unless replacing was allowed. A temporary file that is never committed is
// removed with this object.
class OutputFile
{
public:
    explicit OutputFile (const juce::File& targetFile);
    ~OutputFile();

    OutputFile (const OutputFile&) = delete;
    OutputFile& operator= (const OutputFile&) = delete;

    // Refuses a target whose folder is missing, which exists while replacing
    // is not allowed, or which exists as anything but a regular file (a
    // folder, a device, a FIFO), which is never replaced.
    juce::Result checkTarget (bool force) const;

    juce::Result open();

    // The temporary file's descriptor and its checked I/O, for a writer.
    FileDescriptorIo& io() { return *fileIo; }
    int descriptor() const { return fd; }
    const juce::File& temporaryFile() const { return temporary; }

    juce::Result write (const void* data, size_t numBytes);

    // The error for the first failed write, or ok.
    juce::Result writeStatus() const;

    juce::Result commit (bool force);

    const juce::File& getTarget() const { return target; }

    // "disk full: cannot write PATH" for a full disk or file-size limit,
    // "cannot write PATH: reason" for anything else.
    static juce::Result writeError (const juce::File& file, int errorNumber);

    // The mode new files get: 0666 less the umask, read once.
    static unsigned int creationMode();

private:
    juce::Result moveIntoPlace (bool force);

    juce::File target, temporary;
    int fd = -1;
    std::unique_ptr<FileDescriptorIo> fileIo;
    bool committed = false;
};

} // namespace kestrune
