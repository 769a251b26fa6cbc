#pragma once

#include <sndfile.h>

namespace kestrune
{

// libsndfile's virtual I/O over a file descriptor this program opened itself.
// libsndfile's own file I/O keeps no record of which call failed and why;
// here every read and write is retried through short counts and EINTR, and
// the first failure's errno is kept, so that a full disk or a read error is
// reported as what it is and never taken for the end of the data.
class FileDescriptorIo
{
public:
    explicit FileDescriptorIo (int fileDescriptor) : fd (fileDescriptor) {}

    FileDescriptorIo (const FileDescriptorIo&) = delete;
    FileDescriptorIo& operator= (const FileDescriptorIo&) = delete;

    // Opens fd through libsndfile; nullptr on failure (sf_strerror (nullptr)
    // says why).
    SNDFILE* open (int mode, SF_INFO& info);

    // Writes all of data (as libsndfile's writes do); the count written.
    sf_count_t writeBytes (const void* data, sf_count_t numBytes) { return write (data, numBytes, this); }

    // The errno of the first read, write or seek that failed; 0 if none did.
    int firstError() const { return error; }

    // One past the last byte written: the size a complete file must have.
    sf_count_t writtenEnd() const { return end; }

private:
    static sf_count_t length (void* self);
    static sf_count_t seek (sf_count_t offset, int whence, void* self);
    static sf_count_t read (void* destination, sf_count_t count, void* self);
    static sf_count_t write (const void* source, sf_count_t count, void* self);
    static sf_count_t tell (void* self);

    void fail (int errorNumber);

    int fd;
    int error = 0;
    sf_count_t end = 0;
};

} // namespace kestrune
