/*
 * Feeds one input to every slot's model in parallel and gathers what the level match needs to mix
 * the results. weights turns the enable, solo and blend controls into shares, which snap takes as
 * they are and process takes as ramp targets. prepare must come first, as it sets the rate the
 * smoothers use and sizes the buffers. levelMatchBlock belongs after process in the same block,
 * because it hands out the pointers and blends process has just set.
 */
#include "core/SlotBank.h"

#include "core/AudibleSlot.h"
#include "core/ProcessorParameters.h"
#include "models/ModelTable.h"
#include "models/simd/InstructionSet.h"

#include <algorithm>

namespace kestrune
{

namespace
{
// dest = src · gain, one product per sample as juce::FloatVectorOperations
// takes it, in the widest registers the build has.
KESTRUNE_LOOP_INLINE void scale (float* __restrict dest, const float* __restrict src, float gain, int n) noexcept
{
    for (int i = 0; i < n; ++i)
        dest[i] = src[i] * gain;
}

// Only carries the target attribute: scale is inlined here and so compiled for AVX-512. A plain
// call to scale elsewhere would get the baseline build's registers.
KESTRUNE_AVX512_TARGET void scaleAvx512 (float* dest, const float* src, float gain, int n) noexcept
{
    scale (dest, src, gain, n);
}

void scaleAny (float* dest, const float* src, float gain, int n) noexcept
{
#if KESTRUNE_WIDE_LOOPS
    if (InstructionSet::chosen() == InstructionSet::Loops::avx512)
    {
        scaleAvx512 (dest, src, gain, n);
        return;
    }
#endif
    juce::FloatVectorOperations::multiply (dest, src, gain, n);
}
} // namespace

SlotBank::SlotBank()
{
    for (int k = 0; k < kNumSlots; ++k)
        models[(size_t)k] = ModelTable::make (k);
}

// Shares are normalised over the audible slots, so they sum to 1 whatever the blends: audible
// blends of 1, 0.5 and 0.5 give 0.5, 0.25 and 0.25. Muting one slot therefore moves the targets of
// the others too.
SlotBank::Weights SlotBank::weights (const Controls& controls) noexcept
{
    const bool anySolo = std::any_of (controls.soloed.begin(), controls.soloed.end(), [] (bool s) { return s; });

    Weights w;
    float sum = 0.0f;
    for (size_t k = 0; k < (size_t)kNumSlots; ++k)
    {
        w.audible[k] = AudibleSlot::isAudible (controls.enabled[k], controls.soloed[k], anySolo);
        if (w.audible[k])
            sum += controls.blend[k];
    }

    // Keeps the division away from a sum of zero, which arises when no slot is audible or every
    // audible blend is at 0.
    if (sum > 1e-6f)
    {
        for (size_t k = 0; k < (size_t)kNumSlots; ++k)
            w.targets[k] = w.audible[k] ? controls.blend[k] / sum : 0.0f;
        w.passThrough = 0.0f;
        return w;
    }

    // The mix would be silent here, so the conditioned signal is passed through in full instead.
    // The audible flags stay as they were set, so a slot with its blend at 0 keeps its meter.
    w.targets.fill (0.0f);
    w.passThrough = 1.0f;
    return w;
}

void SlotBank::prepare (double newRate, int maxBlock)
{
    rate = newRate;
    // Slot k owns channels 2k and 2k + 1, also in mono, where the second is unused. Nothing is
    // resized in process, so a block may not be longer than maxBlock.
    slotSignals.setSize (2 * kNumSlots, maxBlock);
    blendRamps.setSize (kNumSlots, maxBlock);
    for (auto& model : models)
        model->prepare (rate, maxBlock);
}

void SlotBank::reset() noexcept
{
    for (auto& model : models)
        if (model != nullptr)
            model->reset();
}

void SlotBank::snap (const std::array<float, kNumSlots>& trimDb, const Weights& weights)
{
    for (size_t slot = 0; slot < (size_t)kNumSlots; ++slot)
    {
        trims[slot].snap (rate, ProcessorParameters::gain (trimDb[slot]));
        blends[slot].snap (rate, weights.targets[slot]);
    }
}

std::array<float, SlotBank::kNumSlots> SlotBank::makeupGains() const noexcept
{
    std::array<float, kNumSlots> gains{};
    for (size_t k = 0; k < (size_t)kNumSlots; ++k)
        gains[k] = ProcessorParameters::gain (models[k]->getMakeupDb());
    return gains;
}

void SlotBank::process (const float* const* in, int numChannels, int numSamples, const Settings& settings,
                        const Weights& weights) noexcept
{
    const bool stereo = numChannels > 1;
    for (auto& model : models)
        model->setTimeMultipliers (settings.attackMult, settings.releaseMult);

    for (int k = 0; k < kNumSlots; ++k)
    {
        slotChannels[(size_t)(2 * k)] = slotSignals.getWritePointer (2 * k);
        slotChannels[(size_t)(2 * k + 1)] = stereo ? slotSignals.getWritePointer (2 * k + 1) : nullptr;
        rampChannels[(size_t)k] = blendRamps.getWritePointer (k);
    }

    // Each slot's trimmed copy, ramped per sample while the trim moves.
    std::array<juce::AudioBuffer<float>, kNumSlots> slotViews;
    for (size_t k = 0; k < (size_t)kNumSlots; ++k)
    {
        // Two entries, so numChannels may be at most 2.
        float* slotIn[2] = {slotChannels[2 * k], slotChannels[2 * k + 1]};
        auto& trim = trims[k];
        trim.setTargetValue (ProcessorParameters::gain (settings.trimDb[k]));

        // Asked after setTargetValue, which starts a ramp only if the target has changed; a steady
        // trim takes the single multiply below.
        if (trim.isSmoothing())
        {
            for (int i = 0; i < numSamples; ++i)
            {
                const float t = trim.getNextValue();
                slotIn[0][i] = in[0][i] * t;
                if (stereo)
                    slotIn[1][i] = in[1][i] * t;
            }
        }
        else
        {
            for (int ch = 0; ch < numChannels; ++ch)
                scaleAny (slotIn[ch], in[ch], trim.getCurrentValue(), numSamples);
        }

        // The view refers to the slot's channels without copying them, so whatever is written
        // through it lands in the memory levelMatchBlock hands on.
        slotViews[k].setDataToReferTo (slotIn, numChannels, numSamples);
    }

    // The models run together, some inside another's loop (ModelTable::processAll).
    std::array<CompressorBase*, kNumSlots> running;
    std::array<juce::AudioBuffer<float>*, kNumSlots> views;
    for (size_t k = 0; k < (size_t)kNumSlots; ++k)
    {
        running[k] = models[k].get();
        views[k] = &slotViews[k];
    }
    // Silent slots are run as well, so their models keep following the input and don't resume from
    // stale state when they are heard again.
    ModelTable::processAll (running.data(), views.data());

    // A blend that is ramping is laid down per sample, for the level match
    // to scale by the slot's gain; then every slot's blend is.
    blendsSteady = true;
    for (size_t k = 0; k < (size_t)kNumSlots; ++k)
    {
        // Comes after processAll, so that a silent slot's meter ends the block at 0 whatever its
        // model has stored.
        if (!weights.audible[k])
            models[k]->meterGrDb.store (0.0f, std::memory_order_relaxed);

        auto& blend = blends[k];
        blend.setTargetValue (weights.targets[k]);
        steadyBlends[k] = blend.getCurrentValue();
        if (blend.isSmoothing())
        {
            blendsSteady = false;
            for (int i = 0; i < numSamples; ++i)
                rampChannels[k][i] = blend.getNextValue();
        }
    }
    if (!blendsSteady)
        for (size_t k = 0; k < (size_t)kNumSlots; ++k)
            if (!blends[k].isSmoothing())
                std::fill (rampChannels[k], rampChannels[k] + numSamples, steadyBlends[k]);
}

// Exactly one of the two blend pointers is set: per-sample ramps, or one value per slot when no
// blend moved. The block borrows this object's arrays, so it must be used before the next process
// or prepare.
LevelMatch::Block SlotBank::levelMatchBlock (float* const* out, const float* const* conditioned, int controlCounter,
                                             int numSamples) const noexcept
{
    return {slotChannels.data(),
            blendsSteady ? nullptr : rampChannels.data(),
            blendsSteady ? steadyBlends.data() : nullptr,
            out,
            conditioned,
            controlCounter,
            numSamples};
}

} // namespace kestrune
