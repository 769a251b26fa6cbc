/*
 * Serves libsndfile's callbacks from a plain file descriptor. open() hands over five static
 * functions with this object as their user data, and each casts that pointer back to reach the
 * descriptor. They record errno through fail(), and write() also keeps the furthest offset
 * reached, which length() takes into account. The object has to outlive the SNDFILE that open()
 * returns.
 */
#include "FileDescriptorIo.h"

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrune
{

SNDFILE* FileDescriptorIo::open (int mode, SF_INFO& info)
{
    SF_VIRTUAL_IO io{length, seek, read, write, tell};
    return sf_open_virtual (&io, mode, &info, this);
}

void FileDescriptorIo::fail (int errorNumber)
{
    // An errno already recorded is not overwritten: ENOSPC followed by EIO still reads as ENOSPC.
    if (error == 0)
        error = errorNumber;
}

sf_count_t FileDescriptorIo::length (void* self)
{
    auto& io = *static_cast<FileDescriptorIo*> (self);
    struct stat status
    {
    };
    if (fstat (io.fd, &status) != 0)
    {
        io.fail (errno);
        return -1;
    }
    return std::max<sf_count_t> (status.st_size, io.end);
}

sf_count_t FileDescriptorIo::seek (sf_count_t offset, int whence, void* self)
{
    auto& io = *static_cast<FileDescriptorIo*> (self);
    const auto position = lseek (io.fd, (off_t)offset, whence);
    if (position < 0)
        io.fail (errno);
    return position;
}

sf_count_t FileDescriptorIo::read (void* destination, sf_count_t count, void* self)
{
    auto& io = *static_cast<FileDescriptorIo*> (self);
    sf_count_t done = 0;
    while (done < count)
    {
        const auto n = ::read (io.fd, static_cast<char*> (destination) + done, (size_t)(count - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
        {
            io.fail (errno);
            break;
        }
        // Zero means end of file: the count comes back short with no error recorded, which sets it
        // apart from a failed read.
        if (n == 0)
            break;
        done += n;
    }
    return done;
}

sf_count_t FileDescriptorIo::write (const void* source, sf_count_t count, void* self)
{
    auto& io = *static_cast<FileDescriptorIo*> (self);
    sf_count_t done = 0;
    while (done < count)
    {
        const auto n = ::write (io.fd, static_cast<const char*> (source) + done, (size_t)(count - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
        {
            // write() returns 0 only for a zero count; treat it as a failure
            // rather than loop forever.
            io.fail (n < 0 ? errno : EIO);
            break;
        }
        done += n;
    }
    // The offset is asked for rather than summed, because a writer may seek back to patch a
    // header. After 1000 bytes, a seek to 0 and 44 more, the position is 44 and end stays 1000.
    const auto position = lseek (io.fd, 0, SEEK_CUR);
    if (position > io.end)
        io.end = position;
    return done;
}

sf_count_t FileDescriptorIo::tell (void* self)
{
    auto& io = *static_cast<FileDescriptorIo*> (self);
    const auto position = lseek (io.fd, 0, SEEK_CUR);
    if (position < 0)
        io.fail (errno);
    return position;
}

} // namespace kestrune
