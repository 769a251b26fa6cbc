#include "OutputFile.h"

namespace kestrune
{

OutputFile::OutputFile (const juce::File& targetFile) : target (targetFile) {}

juce::Result OutputFile::checkTarget (bool force) const
{
    const auto path = target.getFullPathName();
    if (target.isDirectory())
        return juce::Result::fail ("cannot write " + path + ": it is a folder");
    if (!target.getParentDirectory().isDirectory())
        return juce::Result::fail ("cannot write " + path + ": no such folder");
    if (target.exists() && !force)
        return juce::Result::fail (path + " exists (use --force to replace it)");
    return juce::Result::ok();
}

juce::Result OutputFile::open()
{
    temporary = std::make_unique<juce::TemporaryFile> (target, juce::TemporaryFile::useHiddenFile);
    outputStream = std::make_unique<juce::FileOutputStream> (temporary->getFile());

    if (!outputStream->openedOk())
    {
        const auto reason = outputStream->getStatus().getErrorMessage();
        outputStream.reset();
        return juce::Result::fail ("cannot write in " + target.getParentDirectory().getFullPathName() +
                                   (reason.isEmpty() ? juce::String() : ": " + reason));
    }
    return juce::Result::ok();
}

juce::Result OutputFile::commit()
{
    if (outputStream != nullptr)
    {
        outputStream->flush();
        const auto status = outputStream->getStatus();
        outputStream.reset();
        if (status.failed())
            return juce::Result::fail ("cannot write " + target.getFullPathName() + ": " + status.getErrorMessage());
    }

    if (temporary == nullptr || !temporary->overwriteTargetFileWithTemporary())
        return juce::Result::fail ("cannot replace " + target.getFullPathName());
    return juce::Result::ok();
}

} // namespace kestrune
