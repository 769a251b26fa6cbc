#pragma once

#include "OutputFile.h"
#include "SoundFileFormat.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

namespace kestrune
{

// Encodes the processor's output into an OutputFile's temporary file through
// libsndfile. Integer depths are rounded and clipped here, symmetrically at
// 2^(bits-1) as the readers scale them, rather than by libsndfile's own
// conversion, which scales writes by 2^(bits-1) - 1 and reads by 2^(bits-1).
class SoundFileWriter
{
public:
    explicit SoundFileWriter (OutputFile& file) : output (file) {}
    ~SoundFileWriter();

    SoundFileWriter (const SoundFileWriter&) = delete;
    SoundFileWriter& operator= (const SoundFileWriter&) = delete;

    juce::Result open (SoundFileFormat::Kind kind, SoundFileFormat::Depth depth, double sampleRate, int numChannels);

    juce::Result write (const juce::AudioBuffer<float>& block, int start, int numFrames);

    // Ends the encoding (the header and the codec's last pages are written
    // here) and reads the temporary file back: it must hold numFrames frames.
    juce::Result finish (std::int64_t numFrames);

private:
    juce::Result encoderError (const juce::String& what) const;

    OutputFile& output;
    SNDFILE* sound = nullptr;
    SoundFileFormat::Depth depth;
    int channels = 0;
    std::vector<float> floats;
    std::vector<int> integers;
};

} // namespace kestrune
