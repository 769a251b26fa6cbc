#pragma once

#include "models/CompressorBase.h"

namespace kestrune
{

// Placeholder until the model's own processing lands: passes audio through.
class LA2ACompressor final : public CompressorBase
{
public:
    juce::String getName() const override { return "OPT"; }
    juce::Colour getColour() const override { return juce::Colour (0xffffffffu); }
    void prepare (double newSampleRate, int blockSize) override;
    void process (juce::AudioBuffer<float>& buffer) override;
    void reset() override;
    float getMakeupDb() const override { return 4.86f; }
};

} // namespace kestrune
