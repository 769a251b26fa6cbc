/*
 * Opens and reads regular files through POSIX descriptors, with a bound on the size. read builds
 * on openForReading and closes the descriptor on every path after a successful open; a direct
 * caller of openForReading has to do that itself.
 */
#include "RegularFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrune
{

juce::Result RegularFile::openForReading (const juce::File& file, const juce::String& what, int& fd, std::int64_t& size)
{
    const auto path = file.getFullPathName();
    const auto failure = [&] (const juce::String& reason)
    { return juce::Result::fail ("cannot read " + what + path + ": " + reason); };

    // Non-blocking mode lets open return at once on a FIFO that has no writer, so that fstat gets
    // the chance to refuse it.
    fd = ::open (path.toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
    {
        // errno is copied at once, because later calls may overwrite it.
        const auto error = errno;
        if (error == ENOENT)
            return failure ("no such file");
        if (error == EACCES)
            return failure ("permission denied");
        return failure (juce::String (std::strerror (error)));
    }

    struct stat status
    {
    };
    // fstat looks at the open descriptor, not the path, so the file checked is the file read. If
    // fstat itself fails, the zeroed status is reported as not a regular file.
    if (fstat (fd, &status) != 0 || !S_ISREG (status.st_mode))
    {
        const auto isFolder = S_ISDIR (status.st_mode);
        ::close (fd);
        fd = -1;
        return failure (isFolder ? "it is a folder" : "it is not a regular file");
    }

    const auto flags = fcntl (fd, F_GETFL);
    if (flags < 0 || fcntl (fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
    {
        const auto error = errno;
        ::close (fd);
        fd = -1;
        return failure (juce::String (std::strerror (error)));
    }
    size = (std::int64_t)status.st_size;
    return juce::Result::ok();
}

juce::Result RegularFile::read (const juce::File& file, const juce::String& what, std::int64_t maxBytes,
                                juce::MemoryBlock& data)
{
    int fd = -1;
    std::int64_t size = 0;
    if (auto opened = openForReading (file, what, fd, size); opened.failed())
        return opened;

    const auto tooLarge = [&]
    {
        return juce::Result::fail (what + file.getFullPathName() + " is too large (more than " +
                                   juce::String (maxBytes / 1024) + " kB)");
    };
    // Refuses by the reported size before the buffer is allocated.
    if (size > maxBytes)
    {
        ::close (fd);
        return tooLarge();
    }

    // Read up to one byte past the bound: a file that grew after fstat is
    // still refused rather than read without end.
    data.setSize ((size_t)maxBytes + 1);
    size_t done = 0;
    while (done < data.getSize())
    {
        const auto n = ::read (fd, static_cast<char*> (data.getData()) + done, data.getSize() - done);
        // A signal arrived before any byte was read, so the same read is tried again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
        {
            const auto error = errno;
            ::close (fd);
            return juce::Result::fail ("cannot read " + what + file.getFullPathName() + ": " +
                                       juce::String (std::strerror (error)));
        }
        if (n == 0)
            break;
        done += (size_t)n;
    }
    ::close (fd);
    // The extra byte tells the cases apart: with a bound of 1024, a file of 1024 bytes passes and
    // a count of 1025 is refused.
    if (done > (size_t)maxBytes)
        return tooLarge();
    data.setSize (done);
    return juce::Result::ok();
}

} // namespace kestrune
