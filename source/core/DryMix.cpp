/*
 * Blends a delayed dry copy with the wet signal: capture must fill the copy before process reads
 * it, and bypass runs the same delay in its place.
 */
#include "core/DryMix.h"

namespace kestrune
{

void DryMix::prepare (int maxBlock, int latencySamples)
{
    dry.setSize (LatencyDelay::kMaxChannels, maxBlock);
    delay.prepare (latencySamples);
}

void DryMix::capture (const float* const* input, int numChannels, int numSamples) noexcept
{
    delay.process (input, dry.getArrayOfWritePointers(), numChannels, numSamples);
}

void DryMix::process (float* const* wet, int numChannels, int numSamples, float mix) noexcept
{
    mixRamp.setTargetValue (mix);
    if (!(mixRamp.isSmoothing() || mixRamp.getCurrentValue() < 0.999999f))
        return;

    const float* dryChannels[2] = {dry.getReadPointer (0), dry.getReadPointer (1)};
    for (int i = 0; i < numSamples; ++i)
    {
        // Drawn once per sample, outside the channel loop, so channels share one gain: m = 0.25
        // turns wet 0.8 and dry 0.4 into 0.2 + 0.3 = 0.5.
        const float m = mixRamp.getNextValue();
        for (int ch = 0; ch < numChannels; ++ch)
            wet[ch][i] = m * wet[ch][i] + (1.0f - m) * dryChannels[ch][i];
    }
}

void DryMix::bypass (float* const* channels, int numChannels, int numSamples) noexcept
{
    // At zero latency the input already is the output.
    if (delay.getLatency() > 0)
        delay.process (channels, channels, numChannels, numSamples);
}

} // namespace kestrune
