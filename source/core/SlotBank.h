#pragma once

#include "core/LevelMatch.h"
#include "core/ParameterSmoother.h"
#include "models/CompressorBase.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <memory>

namespace kestrune
{

// The seven slots: each runs its model (ModelTable, slot order) on its own
// trimmed copy of the conditioned signal; the slots' blend weights, ramped
// where they change, go with the model outputs to the level match.
class SlotBank
{
public:
    static constexpr int kNumSlots = 7;

    // Which slots are audible and with what weight.
    struct Weights
    {
        std::array<float, kNumSlots> targets{}; // each audible slot's blend over the sum of them, else 0
        std::array<bool, kNumSlots> audible{};
        float passThrough = 0.0f; // 1 when no slot is audible: the conditioned signal passes instead
    };

    struct Settings
    {
        std::array<float, kNumSlots> trimDb{};
        float attackMult = 1.0f;
        float releaseMult = 1.0f;
    };

    SlotBank();

    // What the slots' controls say.
    struct Controls
    {
        std::array<bool, kNumSlots> enabled{};
        std::array<bool, kNumSlots> soloed{};
        std::array<float, kNumSlots> blend{};
    };

    // A slot is audible when enabled and, while any slot is soloed, soloed
    // itself; the audible slots' blends are normalised to sum to 1. With no
    // blend left (sum at most 1e-6) every target is 0 and the input passes.
    static Weights weights (const Controls& controls) noexcept;

    // Prepares the models at the processing rate for blocks of up to maxBlock samples.
    void prepare (double rate, int maxBlock);

    // Runs every slot over numSamples of the conditioned signal (in[1] unread
    // in mono) and lays down the blends; levelMatchBlock then hands the result on.
    void process (const float* const* in, int numChannels, int numSamples, const Settings& settings,
                  const Weights& weights) noexcept;

    // The level match's view of the last process: the model outputs and the
    // blends, with the conditioned signal for the reference, writing the mix into out.
    LevelMatch::Block levelMatchBlock (float* const* out, const float* const* conditioned, int controlCounter,
                                       int numSamples) const noexcept;

    // Resets the models; the ramps keep their values.
    void reset() noexcept;

    // Trims and blends at their values with no ramp.
    void snap (const std::array<float, kNumSlots>& trimDb, const Weights& weights);

    // Each model's makeup gain, as a factor, in slot order.
    std::array<float, kNumSlots> makeupGains() const noexcept;

    std::array<std::unique_ptr<CompressorBase>, kNumSlots> models;
    std::array<ParameterSmoother, kNumSlots> trims, blends;

private:
    juce::AudioBuffer<float> slotSignals; // left of slot k in channel 2k, right in 2k + 1
    juce::AudioBuffer<float> blendRamps;  // slot k's blend per sample, while any blend ramps
    std::array<float*, 2 * kNumSlots> slotChannels{};
    std::array<float*, kNumSlots> rampChannels{};
    std::array<float, kNumSlots> steadyBlends{};
    bool blendsSteady = true;
    double rate = 44100.0;
};

} // namespace kestrune
