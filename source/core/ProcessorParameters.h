#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>

namespace kestrune
{

// The processor's parameter layout and the live values the audio path reads:
// one reference per parameter, taken once from the tree state, read with a
// relaxed load wherever a stage needs the value.
struct ProcessorParameters
{
    static constexpr int kNumSlots = 7;

    // The live values of one slot's parameters.
    struct Slot
    {
        std::atomic<float>* enable = nullptr;
        std::atomic<float>* blend = nullptr;
        std::atomic<float>* trim = nullptr;
    };

    // Every parameter, in the order hosts list them: per slot enable, blend
    // and trim, then the global controls.
    static juce::AudioProcessorValueTreeState::ParameterLayout createLayout();

    explicit ProcessorParameters (juce::AudioProcessorValueTreeState& state);

    // Gain factor of a parameter in dB: 10^(dB/20) above −100 dB, else 0.
    static float gain (float dB) noexcept { return juce::Decibels::decibelsToGain (dB); }

    std::array<Slot, kNumSlots> slots{};
    std::atomic<float>* preGain = nullptr;
    std::atomic<float>* outputGain = nullptr;
    std::atomic<float>* attackMult = nullptr;
    std::atomic<float>* releaseMult = nullptr;
    std::atomic<float>* preHpf = nullptr;
    std::atomic<float>* preLpf = nullptr;
    std::atomic<float>* postHpf = nullptr;
    std::atomic<float>* postLpf = nullptr;
    std::atomic<float>* mix = nullptr;
    std::atomic<float>* deharsh = nullptr;
};

} // namespace kestrune
