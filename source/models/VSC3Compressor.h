#pragma once

#include "models/CompressorBase.h"

namespace kestrune
{

// Placeholder until the model's own processing lands: passes audio through.
class VSC3Compressor final : public CompressorBase
{
public:
    juce::String getName() const override { return "VCA"; }
    juce::Colour getColour() const override { return juce::Colour (0xff4a90d9u); }
    void prepare (double newSampleRate, int blockSize) override;
    void process (juce::AudioBuffer<float>& buffer) override;
    void reset() override;
    float getMakeupDb() const override { return 5.5f; }
};

} // namespace kestrune
