#pragma once

#include "FileDescriptorIo.h"
#include "SoundFileFormat.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>
#include <string>
#include <vector>

namespace kestrune
{

// Streams an audio file through libsndfile block by block. Anything short of
// the whole file is an error naming the file and the frame: a header that
// promises more than the file holds, a decoder that stops early, a read that
// fails, and (unless allowed) a NaN or infinite sample.
class SoundFileReader
{
public:
    SoundFileReader() = default;
    ~SoundFileReader();

    SoundFileReader (const SoundFileReader&) = delete;
    SoundFileReader& operator= (const SoundFileReader&) = delete;

    // Opens and checks the header; the format must be one of SoundFileFormat's.
    juce::Result open (const juce::File& file, bool allowNonfinite);

    // Reads the next numFrames frames into block's channels from sample 0.
    // framesRead is numFrames, except at the end of a file whose length is
    // only an estimate (see hasExactLength), where it may be fewer.
    juce::Result read (juce::AudioBuffer<float>& block, int numFrames, int& framesRead);

    // False for an MP3 without a Xing, Info or VBRI frame: its length is
    // estimated from the file's size and bit rate, so a decoder that ends
    // before it is no sign of damage (and one that is cut short cannot be
    // told from a whole file).
    bool hasExactLength() const { return exactLength; }

    int numChannels() const { return info.channels; }
    double sampleRate() const { return (double)info.samplerate; }
    std::int64_t numFrames() const { return (std::int64_t)info.frames; }
    SoundFileFormat::Kind kind() const { return fileKind; }
    SoundFileFormat::Depth depth() const { return fileDepth; }

private:
    juce::Result damaged (const juce::String& how) const;
    juce::Result checkHeaderLengths() const;
    juce::Result checkStream() const;
    std::string log() const;

    juce::File file;
    bool allowNonfinite = false;
    int fd = -1;
    std::unique_ptr<FileDescriptorIo> io;
    SNDFILE* sound = nullptr;
    SF_INFO info{};
    SoundFileFormat::Kind fileKind = SoundFileFormat::Kind::wav;
    SoundFileFormat::Depth fileDepth;
    std::int64_t position = 0;
    bool exactLength = true;
    std::vector<float> interleaved;
};

} // namespace kestrune
