#pragma once

#include <juce_core/juce_core.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace kestrune::test
{

// A new folder in the system's temporary folder, deleted with its contents
// when this goes. mkdtemp(3) picks the name and creates the folder in one
// step, so test processes running side by side (ctest --parallel) never get
// the same one, which a name checked first and created after cannot promise.
class TemporaryFolder
{
public:
    explicit TemporaryFolder (const juce::String& prefix)
    {
        auto pattern = juce::File::getSpecialLocation (juce::File::tempDirectory)
                           .getChildFile (prefix + "-XXXXXX")
                           .getFullPathName()
                           .toStdString();
        if (::mkdtemp (pattern.data()) != nullptr)
            folder = juce::File (pattern);
        else
            error = "mkdtemp " + pattern + ": " + std::strerror (errno);
    }

    ~TemporaryFolder()
    {
        if (folder != juce::File())
            folder.deleteRecursively();
    }

    TemporaryFolder (const TemporaryFolder&) = delete;
    TemporaryFolder& operator= (const TemporaryFolder&) = delete;

    // False when the folder could not be made; getError() says why.
    bool exists() const { return folder != juce::File(); }
    const std::string& getError() const { return error; }
    const juce::File& getFile() const { return folder; }
    juce::File getChildFile (const juce::String& name) const { return folder.getChildFile (name); }

private:
    juce::File folder;
    std::string error;
};

} // namespace kestrune::test
