#pragma once

#include "models/CompressorBase.h"

namespace kestrune
{

// Placeholder until the model's own processing lands: passes audio through.
class Spanky1176Compressor final : public CompressorBase
{
public:
    juce::String getName() const override { return "SPANK"; }
    juce::Colour getColour() const override { return juce::Colour (0xffaa3377u); }
    void prepare (double newSampleRate, int blockSize) override;
    void process (juce::AudioBuffer<float>& buffer) override;
    void reset() override;
    float getMakeupDb() const override { return 6.08f; }
};

} // namespace kestrune
