#pragma once

#include "models/CompressorBase.h"

namespace kestrune
{

// Placeholder until the model's own processing lands: passes audio through.
class SSLMicPreCompressor final : public CompressorBase
{
public:
    juce::String getName() const override { return "CNSLPRE"; }
    juce::Colour getColour() const override { return juce::Colour (0xff1a5ea8u); }
    void prepare (double newSampleRate, int blockSize) override;
    void process (juce::AudioBuffer<float>& buffer) override;
    void reset() override;
    float getMakeupDb() const override { return 0.21f; }
};

} // namespace kestrune
