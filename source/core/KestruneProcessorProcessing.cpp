// The audio path of KestruneProcessor: each host block cut into sub-blocks,
// each sub-block through the stages (see docs/architecture.md, "One audio block").

#include "core/KestruneProcessor.h"
#include "models/simd/InstructionSet.h"

#include <algorithm>
#include <cstring>

namespace kestrune
{

namespace
{
// Whether any sample is an infinity or a NaN (every exponent bit set). The
// whole block is scanned without a branch, so that the loop runs in lanes
// (compiled per build, as wide as the build's registers): a non-finite
// sample is rare, and stopping at the first one would keep the scan scalar.
KESTRUNE_LOOP_INLINE bool scanNonFinite (const float* x, int n) noexcept
{
    std::uint32_t found = 0;
    for (int i = 0; i < n; ++i)
    {
        std::uint32_t bits;
        std::memcpy (&bits, x + i, sizeof bits);
        found |= (bits & 0x7f800000u) == 0x7f800000u ? 1u : 0u;
    }
    return found != 0;
}

#if KESTRUNE_WIDE_LOOPS
KESTRUNE_AVX2_TARGET bool scanNonFiniteAvx2 (const float* x, int n) noexcept
{
    return scanNonFinite (x, n);
}

KESTRUNE_AVX512_TARGET bool scanNonFiniteAvx512 (const float* x, int n) noexcept
{
    return scanNonFinite (x, n);
}
#endif

bool anyNonFinite (const float* x, int n) noexcept
{
#if KESTRUNE_WIDE_LOOPS
    switch (InstructionSet::chosen())
    {
    case InstructionSet::Loops::avx512:
        return scanNonFiniteAvx512 (x, n);
    case InstructionSet::Loops::avx2:
        return scanNonFiniteAvx2 (x, n);
    case InstructionSet::Loops::baseline:
        break;
    }
#endif
    return scanNonFinite (x, n);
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
            nonFinite = anyNonFinite (p[ch], len);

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
