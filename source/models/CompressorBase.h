#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>

namespace kestrune
{

// A model's colour as 0xAARRGGBB; the editor makes its own colour of it.
struct ModelColour
{
    juce::uint32 argb;

    constexpr juce::uint32 getARGB() const noexcept { return argb; }
};

// What the editor and the slot mixer know of a model: its name on the
// channel strip, its colour, and the gain that brings its output back to the
// input's loudness at a typical drive.
struct ModelIdentity
{
    const char* name;
    ModelColour colour;
    float makeupDb;
};

// The contract every compressor model fulfils. Models run in place on one or
// two channels at the processing rate and publish the largest gain reduction
// of their last block for the editor.
class CompressorBase
{
public:
    explicit CompressorBase (const ModelIdentity& modelIdentity) noexcept : identity (modelIdentity) {}
    virtual ~CompressorBase() = default;

    juce::String getName() const { return identity.name; }
    ModelColour getColour() const noexcept { return identity.colour; }
    float getMakeupDb() const noexcept { return identity.makeupDb; }

    virtual void prepare (double newSampleRate, int blockSize) = 0;
    virtual void process (juce::AudioBuffer<float>& buffer) = 0;
    virtual void reset() = 0;
    // A model with fixed time constants ignores the multipliers.
    virtual void setTimeMultipliers (float, float) {}

    double sampleRate = 44100.0;

    // Written by the audio thread at the end of every process call, read by
    // the channel strip's timer; relaxed ordering is enough for a meter.
    std::atomic<float> meterGrDb{0.0f};

private:
    ModelIdentity identity;
};

} // namespace kestrune
