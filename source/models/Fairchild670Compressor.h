#pragma once

#include "models/CompressorBase.h"

namespace kestrune
{

// Placeholder until the model's own processing lands: passes audio through.
class Fairchild670Compressor final : public CompressorBase
{
public:
    juce::String getName() const override { return "F*670*D"; }
    juce::Colour getColour() const override { return juce::Colour (0xffffffffu); }
    void prepare (double newSampleRate, int blockSize) override;
    void process (juce::AudioBuffer<float>& buffer) override;
    void reset() override;
    float getMakeupDb() const override { return 5.28f; }
};

} // namespace kestrune
