#pragma once

#include "models/CompressorBase.h"

namespace kestrune
{

// Placeholder until the model's own processing lands: passes audio through.
class LA4Compressor final : public CompressorBase
{
public:
    juce::String getName() const override { return "SILKY"; }
    juce::Colour getColour() const override { return juce::Colour (0xffd4a843u); }
    void prepare (double newSampleRate, int blockSize) override;
    void process (juce::AudioBuffer<float>& buffer) override;
    void reset() override;
    float getMakeupDb() const override { return 4.47f; }
};

} // namespace kestrune
