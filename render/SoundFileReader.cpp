#include "SoundFileReader.h"

#include "RegularFile.h"

#include <cmath>
#include <cstring>
#include <regex>
#include <unistd.h>

namespace kestrune
{

namespace
{
constexpr int kMinSampleRate = 1000;
constexpr int kMaxSampleRate = 1536000;

// Whether an MP3's first frame (after an ID3v2 tag) carries the encoder's
// frame count: a Xing or Info tag at the start of its data, or a VBRI one.
bool mp3HasFrameCount (int fd)
{
    unsigned char head[10]{};
    if (pread (fd, head, sizeof head, 0) != (ssize_t)sizeof head)
        return false;
    off_t start = 0;
    if (std::memcmp (head, "ID3", 3) == 0)
        start = 10 + ((head[6] & 0x7f) << 21 | (head[7] & 0x7f) << 14 | (head[8] & 0x7f) << 7 | (head[9] & 0x7f));

    std::vector<char> frame (256);
    const auto n = pread (fd, frame.data(), frame.size(), start);
    if (n < 4)
        return false;
    const std::string text (frame.data(), (size_t)n);
    return text.find ("Xing") != std::string::npos || text.find ("Info") != std::string::npos ||
           text.find ("VBRI") != std::string::npos;
}
} // namespace

SoundFileReader::~SoundFileReader()
{
    if (sound != nullptr)
        sf_close (sound);
    if (fd >= 0)
        ::close (fd);
}

juce::Result SoundFileReader::damaged (const juce::String& how) const
{
    return juce::Result::fail (file.getFullPathName() + " is damaged: " + how);
}

// libsndfile trims the length of a PCM container's data to what the file
// holds and says so only in its log, as "<chunk> : <size in the header>
// (should be <size the file holds>)" or as a frame count that disagrees with
// the header's. A header claiming more than is there is a file that was cut
// off; one claiming less (a sloppy writer's RIFF size) loses nothing, and
// neither does one that counts a pad byte the writer left out.
std::string SoundFileReader::log() const
{
    std::vector<char> text (16384, '\0');
    sf_command (sound, SFC_GET_LOG_INFO, text.data(), (int)text.size() - 1);
    return text.data();
}

// libogg drops a page whose checksum fails and goes on after the gap; the
// decoder's output then simply lacks that stretch. libsndfile notes it in
// its log only.
juce::Result SoundFileReader::checkStream() const
{
    const auto text = log();
    if (text.find ("Corrupted bitstream") != std::string::npos || text.find ("reports a hole") != std::string::npos)
        return damaged ("it cannot be decoded" +
                        (position > 0 ? " before frame " + juce::String (position) : juce::String()) +
                        ": pages of its stream are missing or corrupt");
    return juce::Result::ok();
}

juce::Result SoundFileReader::checkHeaderLengths() const
{
    const auto text = log();

    static const std::regex longer (R"(: *([0-9]+) \(should be ([0-9]+)\))");
    for (auto it = std::sregex_iterator (text.begin(), text.end(), longer); it != std::sregex_iterator(); ++it)
        if (std::stoll ((*it)[1].str()) > std::stoll ((*it)[2].str()) + 1)
            return damaged ("it breaks off at frame " + juce::String ((std::int64_t)info.frames) +
                            ", before the end its header gives");

    if (text.find ("*** Frame count read from") != std::string::npos ||
        text.find ("*** Calculated frame count") != std::string::npos)
        return damaged ("it breaks off at frame " + juce::String ((std::int64_t)info.frames) +
                        ", before the end its header gives");
    return juce::Result::ok();
}

juce::Result SoundFileReader::open (const juce::File& fileToRead, bool allowNonfiniteSamples)
{
    file = fileToRead;
    allowNonfinite = allowNonfiniteSamples;
    const auto path = file.getFullPathName();

    std::int64_t size = 0;
    if (auto opened = RegularFile::openForReading (file, {}, fd, size); opened.failed())
        return opened;
    if (size == 0)
        return juce::Result::fail (path + " is empty");

    io = std::make_unique<FileDescriptorIo> (fd);
    info = {};
    sound = io->open (SFM_READ, info);
    if (sound == nullptr)
    {
        // libsndfile's text for a file it cannot place is about pipes and
        // missing files; only its malformed and unsupported verdicts say more.
        const auto error = sf_error (nullptr);
        const auto detail = (error == SF_ERR_MALFORMED_FILE || error == SF_ERR_UNSUPPORTED_ENCODING)
                                ? " (" + juce::String (sf_strerror (nullptr)).trimCharactersAtEnd (".") + ")"
                                : juce::String();
        return juce::Result::fail (path + " is not a readable audio file" + detail);
    }

    const auto kind = SoundFileFormat::fromSndfile (info.format);
    if (!kind)
        return juce::Result::fail (path + " is not a " + SoundFileFormat::allOptionNames() + " file");
    fileKind = *kind;
    fileDepth = SoundFileFormat::depthOfSndfile (info.format);
    exactLength = fileKind != SoundFileFormat::Kind::mp3 || mp3HasFrameCount (fd);

    if (info.channels < 1 || info.channels > 2)
        return juce::Result::fail (path + " has " + juce::String (info.channels) +
                                   " channels; only mono and stereo files can be rendered");
    if (info.samplerate < kMinSampleRate || info.samplerate > kMaxSampleRate)
        return damaged ("its header gives no usable sample rate (" + juce::String (info.samplerate) + " Hz)");
    // An Ogg stream cut before its last page has no final position: its
    // length is unknown, and what is there is not the whole file.
    if (info.frames < 0 || info.frames == SF_COUNT_MAX)
        return damaged ("its length cannot be read (the file may break off)");

    if (auto checked = checkHeaderLengths(); checked.failed())
        return checked;
    return checkStream();
}

juce::Result SoundFileReader::read (juce::AudioBuffer<float>& block, int numFramesToRead, int& framesRead)
{
    framesRead = 0;
    const auto channels = info.channels;
    interleaved.resize ((size_t)numFramesToRead * (size_t)channels);

    sf_count_t done = 0;
    while (done < numFramesToRead)
    {
        const auto n = sf_readf_float (sound, interleaved.data() + done * channels, numFramesToRead - done);
        if (n <= 0)
            break;
        done += n;
    }

    const auto path = file.getFullPathName();
    const auto brokeAt = juce::String (position + done);
    if (io->firstError() != 0)
        return juce::Result::fail ("cannot read " + path + " at frame " + brokeAt + ": " +
                                   juce::String (std::strerror (io->firstError())));
    if (done < numFramesToRead)
    {
        if (sf_error (sound) != SF_ERR_NO_ERROR)
            return damaged ("it cannot be decoded at frame " + brokeAt + " (" + sf_strerror (sound) + ")");
        if (!exactLength)
            numFramesToRead = (int)done;
        else
            return damaged ("it breaks off at frame " + brokeAt + " of the " +
                            juce::String ((std::int64_t)info.frames) + " its header gives");
    }

    for (int i = 0; i < numFramesToRead; ++i)
        for (int ch = 0; ch < channels; ++ch)
        {
            const auto v = interleaved[(size_t)(i * channels + ch)];
            if (!allowNonfinite && !std::isfinite (v))
                return juce::Result::fail (path + " holds a " + (std::isnan (v) ? "NaN" : "infinite") +
                                           " sample at frame " + juce::String (position + i) + ", channel " +
                                           juce::String (ch + 1) + " (--allow-nonfinite renders it anyway)");
            block.setSample (ch, i, v);
        }

    position += done;
    framesRead = (int)done;
    return position == numFrames() ? checkStream() : juce::Result::ok();
}

} // namespace kestrune
