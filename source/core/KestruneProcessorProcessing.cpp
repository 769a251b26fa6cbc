// The audio path of KestruneProcessor: each host block cut into sub-blocks,
// each sub-block through the stages (see docs/architecture.md, "One audio block").

#include "core/KestruneProcessor.h"

#include <algorithm>
#include <cstring>

namespace kestrune
{

namespace
{
bool isNonFinite (float x) noexcept
{
    std::uint32_t bits;
    std::memcpy (&bits, &x, sizeof bits);
    return (bits & 0x7f800000u) == 0x7f800000u;
}
} // namespace

void KestruneProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const int n = buffer.getNumSamples();
    const int c = std::min (buffer.getNumChannels(), 2);

    if (c == 0 || n == 0 || maxBlock == 0)
        return;

    float* const* hostChannels = buffer.getArrayOfWritePointers();

    for (int offset = 0; offset < n; offset += maxBlock)
    {
        const int len = std::min (n - offset, maxBlock);
        float* p[2] = {hostChannels[0] + offset, c > 1 ? hostChannels[1] + offset : nullptr};

        // The dry copy, delayed by the latency so that it lines up with the wet path.
        dryMix.capture (p, c, len);

        if (useOversampling)
        {
            float* const* up = oversampler.processUp (p, c, len);
            float* upChannels[2] = {up[0], c > 1 ? up[1] : nullptr};
            processWet (upChannels, c, 2 * len);
            oversampler.processDown (p, c, len);
        }
        else
        {
            processWet (p, c, len);
        }

        dryMix.process (p, c, len, params.mix->load());

        deharsh.process (p[0], p[1], len, juce::jlimit (0.0f, 1.0f, params.deharsh->load()));
        for (size_t b = 0; b < deharshMeter.size(); ++b)
            if (deharsh.blockPeak[b] > deharshMeter[b].load (std::memory_order_relaxed))
                deharshMeter[b].store (deharsh.blockPeak[b], std::memory_order_relaxed);

        // A non-finite sample silences the sub-block and starts every stage afresh.
        bool nonFinite = false;
        for (int ch = 0; ch < c && !nonFinite; ++ch)
            nonFinite = std::any_of (p[ch], p[ch] + len, isNonFinite);

        if (nonFinite)
        {
            for (int ch = 0; ch < c; ++ch)
                std::fill (p[ch], p[ch] + len, 0.0f);
            resetState();
            resetLevelMatch();
        }
    }
}

void KestruneProcessor::processWet (float* const* channels, int numChannels, int numSamples) noexcept
{
    const auto weights = slotWeights();

    input.process (channels, numChannels, numSamples,
                   {params.preGain->load(), params.preHpf->load(), params.preLpf->load()});

    SlotBank::Settings slotSettings;
    for (size_t k = 0; k < (size_t)kNumSlots; ++k)
        slotSettings.trimDb[k] = params.slots[k].trim->load();
    slotSettings.attackMult = params.attackMult->load();
    slotSettings.releaseMult = params.releaseMult->load();
    slots.process (input.conditionedChannels(), numChannels, numSamples, slotSettings, weights);

    levelMatch.process (slots.levelMatchBlock (channels, input.conditionedChannels(), controlCounter, numSamples));

    output.process (channels, input.conditionedChannels(), numChannels, numSamples,
                    {params.outputGain->load(), params.postHpf->load(), params.postLpf->load(), weights.passThrough},
                    controlCounter);

    controlCounter = (controlCounter + numSamples) % OutputStage::kControlCadence;
}

void KestruneProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const int n = buffer.getNumSamples();
    const int c = std::min (buffer.getNumChannels(), 2);

    if (c == 0 || n == 0 || latency <= 0)
        return;

    // The same ring and position as the dry copy, so that switching between
    // bypass and processing keeps the signal continuous.
    dryMix.bypass (buffer.getArrayOfWritePointers(), c, n);
}

} // namespace kestrune
