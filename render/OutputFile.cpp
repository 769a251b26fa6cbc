/*
 * Writes a file under a temporary name and gives it the target's name only after its contents have
 * been checked. The order of calls is open(), then writes through write() or io(), then commit(),
 * with checkTarget() usable beforehand to refuse early. Write failures stay recorded in the
 * FileDescriptorIo, so commit() finds them even if the writer ignored them. The descriptor, the
 * temporary name and the committed flag tell the destructor what is left to clean up.
 */
#include "OutputFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrune
{

OutputFile::OutputFile (const juce::File& targetFile) : target (targetFile) {}

OutputFile::~OutputFile()
{
    if (fd >= 0)
        ::close (fd);
    // An empty temporary means open() never created a file. After a commit the temporary name has
    // been moved away, so there is nothing to remove.
    if (!committed && temporary != juce::File())
        ::unlink (temporary.getFullPathName().toRawUTF8());
}

unsigned int OutputFile::creationMode()
{
    static const unsigned int mode = []
    {
        // The umask can only be read by setting it, so it is set and put straight back. With a
        // umask of 027 the result is 0640.
        const auto mask = umask (022);
        umask (mask);
        return 0666u & ~(unsigned int)mask;
    }();
    return mode;
}

juce::Result OutputFile::writeError (const juce::File& file, int errorNumber)
{
    if (errorNumber == ENOSPC || errorNumber == EFBIG || errorNumber == EDQUOT)
        return juce::Result::fail ("disk full: cannot write " + file.getFullPathName());
    return juce::Result::fail ("cannot write " + file.getFullPathName() + ": " +
                               juce::String (std::strerror (errorNumber)));
}

juce::Result OutputFile::checkTarget (bool force) const
{
    const auto path = target.getFullPathName();
    struct stat status
    {
    };
    // stat() follows symbolic links, so a link is judged by what it points to. force lifts only
    // the last of the three refusals.
    if (::stat (path.toRawUTF8(), &status) == 0)
    {
        if (S_ISDIR (status.st_mode))
            return juce::Result::fail ("cannot write " + path + ": it is a folder");
        if (!S_ISREG (status.st_mode))
            return juce::Result::fail ("cannot write " + path + ": it exists and is not a regular file");
        if (!force)
            return juce::Result::fail (path + " exists (use --force to replace it)");
    }
    else if (!target.getParentDirectory().isDirectory())
    {
        return juce::Result::fail ("cannot write " + path + ": no such folder");
    }
    return juce::Result::ok();
}

juce::Result OutputFile::open()
{
    const auto folder = target.getParentDirectory();
    // The temporary file shares the target's folder because a rename cannot cross file systems.
    // mkostemp() overwrites the X's in place, so pattern holds the real name afterwards.
    auto pattern =
        folder.getChildFile ("." + target.getFileName() + ".kestrune-XXXXXX").getFullPathName().toStdString();
    fd = mkostemp (pattern.data(), O_CLOEXEC);
    if (fd < 0)
    {
        // Saved first, because building the message may change errno.
        const auto error = errno;
        return juce::Result::fail ("cannot write in " + folder.getFullPathName() + ": " +
                                   juce::String (std::strerror (error)));
    }
    temporary = juce::File (juce::String (pattern));
    // mkostemp() creates the file with mode 0600, which would otherwise stay with the finished
    // file.
    fchmod (fd, (mode_t)creationMode());
    fileIo = std::make_unique<FileDescriptorIo> (fd);
    return juce::Result::ok();
}

juce::Result OutputFile::write (const void* data, size_t numBytes)
{
    // Needs a successful open(), which creates fileIo. The returned count can be ignored because a
    // short write leaves its errno behind for writeStatus().
    fileIo->writeBytes (data, (sf_count_t)numBytes);
    return writeStatus();
}

juce::Result OutputFile::writeStatus() const
{
    if (fileIo != nullptr && fileIo->firstError() != 0)
        return writeError (target, fileIo->firstError());
    return juce::Result::ok();
}

juce::Result OutputFile::commit (bool force)
{
    // Covers a file that was never opened as well as a second commit(), since the first one closes
    // the descriptor.
    if (fd < 0)
        return juce::Result::fail ("cannot write " + target.getFullPathName());
    if (auto status = writeStatus(); status.failed())
        return status;

    // The data may still sit in the page cache: fsync is where a full disk
    // (or a quota, or a network file system) reports what write() did not.
    if (fsync (fd) != 0)
        return writeError (target, errno);

    struct stat status
    {
    };
    if (fstat (fd, &status) != 0)
        return writeError (target, errno);
    // Compares against the furthest offset written through fileIo, so bytes written straight to
    // descriptor() would not be counted.
    if ((sf_count_t)status.st_size != fileIo->writtenEnd())
        return juce::Result::fail ("cannot write " + target.getFullPathName() + ": " + juce::String (status.st_size) +
                                   " of its " + juce::String ((std::int64_t)fileIo->writtenEnd()) +
                                   " bytes reached the disk");

    const auto closed = ::close (fd);
    // Cleared before the result is looked at: Linux releases the descriptor even when close()
    // reports an error, and the destructor must not close that number again.
    fd = -1;
    if (closed != 0)
        return writeError (target, errno);

    return moveIntoPlace (force);
}

juce::Result OutputFile::moveIntoPlace (bool force)
{
    const auto path = target.getFullPathName();
    const auto from = temporary.getFullPathName();

    // What the target is now, not what it was when the render started.
    if (auto checked = checkTarget (true); checked.failed())
        return checked;

    // Whether the target exists is left to the move itself when force is off, since a separate
    // check could be outdated by the time of the move.
    int moved = -1;
    if (force)
    {
        moved = std::rename (from.toRawUTF8(), path.toRawUTF8());
    }
    else
    {
        // Atomically refuses a target that appeared meanwhile. File systems
        // without RENAME_NOREPLACE get link(), which refuses the same way.
        moved = renameat2 (AT_FDCWD, from.toRawUTF8(), AT_FDCWD, path.toRawUTF8(), RENAME_NOREPLACE);
        // link() leaves the file under two names, so the temporary one is removed once it
        // succeeds. If it fails, its errno replaces the one from renameat2() in the tests below.
        if (moved != 0 && (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP))
        {
            moved = ::link (from.toRawUTF8(), path.toRawUTF8());
            if (moved == 0)
                ::unlink (from.toRawUTF8());
        }
        if (moved != 0 && errno == EEXIST)
            return juce::Result::fail (path + " appeared while this ran and was left as it is (use --force to "
                                              "replace it)");
    }
    if (moved != 0)
    {
        const auto error = errno;
        return juce::Result::fail ("cannot replace " + path + ": " + juce::String (std::strerror (error)));
    }
    // Set as soon as the move has succeeded, so the destructor no longer unlinks the temporary
    // name.
    committed = true;

    // The rename itself is durable once the folder is synced.
    const auto folder = ::open (target.getParentDirectory().getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY);
    // A folder that cannot be opened does not fail the commit, as the complete file is already in
    // place.
    if (folder >= 0)
    {
        fsync (folder);
        ::close (folder);
    }
    return juce::Result::ok();
}

} // namespace kestrune
