#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_graphics/juce_graphics.h>

#include <atomic>

namespace kestrune
{

// The contract every compressor model fulfils. Models run in place on one or
// two channels at the processing rate and publish the largest gain reduction
// of their last block for the editor.
class CompressorBase
{
public:
    virtual ~CompressorBase() = default;

    virtual juce::String getName() const = 0;
    virtual juce::Colour getColour() const = 0;
    virtual void prepare (double newSampleRate, int blockSize) = 0;
    virtual void process (juce::AudioBuffer<float>& buffer) = 0;
    virtual void reset() = 0;
    virtual void setTimeMultipliers (float attackMult, float releaseMult);
    virtual float getMakeupDb() const = 0;

    double sampleRate = 44100.0;

    // Written by the audio thread at the end of every process call, read by
    // the channel strip's timer; relaxed ordering is enough for a meter.
    std::atomic<float> meterGrDb{0.0f};
};

} // namespace kestrune
