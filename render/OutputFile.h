#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace kestrune
{

// A file that appears complete or not at all: everything is written to a
// hidden temporary file beside the target, which is renamed into place by
// commit(). A file that is never committed is deleted with this object.
class OutputFile
{
public:
    explicit OutputFile (const juce::File& targetFile);

    // Refuses a target whose folder is missing, which is a folder itself, or
    // which exists while replacing is not allowed.
    juce::Result checkTarget (bool force) const;

    juce::Result open();

    // The open stream, owned here until it is released to a writer that
    // closes it itself.
    juce::FileOutputStream& stream() { return *outputStream; }
    std::unique_ptr<juce::FileOutputStream> releaseStream() { return std::move (outputStream); }

    // Closes the stream if it is still held and renames the temporary file
    // over the target.
    juce::Result commit();

    const juce::File& getTarget() const { return target; }

private:
    juce::File target;
    std::unique_ptr<juce::TemporaryFile> temporary;
    std::unique_ptr<juce::FileOutputStream> outputStream;
};

} // namespace kestrune
