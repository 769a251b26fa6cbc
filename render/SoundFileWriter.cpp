/*
 * Encodes blocks of float samples through libsndfile into an OutputFile's temporary file, then
 * reopens that file to confirm its length. A successful open comes first, then any number of write
 * calls, then one finish, which gives up the libsndfile handle. Samples go out as floats or as
 * integers quantised here, depending on the depth that open stored. Where both have an error to
 * report, the OutputFile's write status takes precedence over libsndfile's message.
 */
#include "SoundFileWriter.h"

#include "FileDescriptorIo.h"
#include "RegularFile.h"

#include <cmath>
#include <unistd.h>

namespace kestrune
{

SoundFileWriter::~SoundFileWriter()
{
    // Still set only when finish was not called after a successful open; finish clears it, so the
    // handle is not closed twice.
    if (sound != nullptr)
        sf_close (sound);
}

juce::Result SoundFileWriter::encoderError (const juce::String& what) const
{
    // A failed write to the output also surfaces as a libsndfile error, so the output's own status
    // is asked first as the more exact cause.
    if (auto status = output.writeStatus(); status.failed())
        return status;
    return juce::Result::fail ("cannot write " + output.getTarget().getFullPathName() + ": " + what);
}

juce::Result SoundFileWriter::open (SoundFileFormat::Kind kind, SoundFileFormat::Depth sampleDepth, double sampleRate,
                                    int numChannels)
{
    depth = sampleDepth;
    channels = numChannels;
    SF_INFO info{};
    info.samplerate = juce::roundToInt (sampleRate);
    info.channels = numChannels;
    info.format = SoundFileFormat::toSndfile (kind, depth);
    if (sf_format_check (&info) == 0)
        return juce::Result::fail (SoundFileFormat::optionName (kind) + " cannot hold " + depth.describe() +
                                   " samples at " + juce::String (info.samplerate) + " Hz");

    sound = output.io().open (SFM_WRITE, info);
    if (sound == nullptr)
        return encoderError (juce::String (sf_strerror (nullptr)).trimCharactersAtEnd ("."));
    return juce::Result::ok();
}

juce::Result SoundFileWriter::write (const juce::AudioBuffer<float>& block, int start, int numFrames)
{
    const auto count = (size_t)numFrames * (size_t)channels;
    sf_count_t written = 0;

    if (depth.lossy || depth.isFloat)
    {
        floats.resize (count);
        for (int i = 0; i < numFrames; ++i)
            for (int ch = 0; ch < channels; ++ch)
                floats[(size_t)(i * channels + ch)] = block.getSample (ch, start + i);
        written = sf_writef_float (sound, floats.data(), numFrames);
    }
    else
    {
        // Rounded at the file's depth, then placed in the top bits of an int:
        // libsndfile keeps the top `bits` bits exactly.
        const auto scale = std::ldexp (1.0, depth.bits - 1);
        // At 16 bits scale is 32768 and shift is 16: a sample of 0.5 becomes 16384, then 16384 *
        // 65536 = 1073741824.
        const auto shift = 32 - depth.bits;
        integers.resize (count);
        for (int i = 0; i < numFrames; ++i)
            for (int ch = 0; ch < channels; ++ch)
            {
                const auto x = (double)block.getSample (ch, start + i);
                // At 16 bits the range is -32768 to 32767, so 1.0 clips to 32767 while -1.0 fits
                // exactly. NaN and infinities become silence, since converting them to an integer
                // is undefined.
                const auto q = std::isfinite (x) ? juce::jlimit (-scale, scale - 1.0, std::nearbyint (x * scale)) : 0.0;
                // Multiplied in 64 bits instead of shifted, because q may be negative; the product
                // always fits an int, the lowest being -2^31.
                integers[(size_t)(i * channels + ch)] = (int)((std::int64_t)q * ((std::int64_t)1 << shift));
            }
        written = sf_writef_int (sound, integers.data(), numFrames);
    }

    if (written != numFrames)
        return encoderError (sf_strerror (sound));
    return output.writeStatus();
}

juce::Result SoundFileWriter::finish (std::int64_t numFrames)
{
    const auto closed = sf_close (sound);
    sound = nullptr;
    if (auto status = output.writeStatus(); status.failed())
        return status;
    // The handle is gone by now, so the text is looked up from the returned code instead of
    // through sf_strerror.
    if (closed != 0)
        return encoderError (sf_error_number (closed));

    // Read back from the disk rather than trusted: the frame count in the
    // header (or, for the lossy formats, the stream's last position) must be
    // the number of frames written.
    int fd = -1;
    std::int64_t size = 0;
    if (auto opened = RegularFile::openForReading (output.temporaryFile(), {}, fd, size); opened.failed())
        return opened;
    FileDescriptorIo io (fd);
    SF_INFO info{};
    auto* check = io.open (SFM_READ, info);
    // -1 marks a file libsndfile could not open, which keeps it distinct from one that holds zero
    // frames.
    const auto frames = check != nullptr ? (std::int64_t)info.frames : -1;
    if (check != nullptr)
        sf_close (check);
    ::close (fd);

    if (frames != numFrames)
        return juce::Result::fail (
            "cannot write " + output.getTarget().getFullPathName() + ": the file written holds " +
            (frames < 0 ? juce::String ("no readable audio")
                        : juce::String (frames) + " of its " + juce::String (numFrames) + " frames"));
    return juce::Result::ok();
}

} // namespace kestrune
