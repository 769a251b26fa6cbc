/*
 * Declares the parameters a host sees, then looks up the live value of each by its ID.
 * createLayout comes first, since the tree state the constructor takes is built from a layout. The
 * IDs are spelled out in both, and getRawParameterValue returns null for one it doesn't know, so
 * an ID must be changed in both places. The pointers refer into the tree state, which must outlive
 * this object.
 */
#include "core/ProcessorParameters.h"

namespace kestrune
{

juce::AudioProcessorValueTreeState::ParameterLayout ProcessorParameters::createLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    // A skew below 1 gives the low end of the range more of the control's travel: at half travel
    // the attack multiplier is 0.25 + 3.75 · 0.5^(1/0.5) = 1.1875, which the 0.01 step rounds to
    // 1.19.
    const auto addFloat = [&layout] (const juce::String& id, const juce::String& name, float min, float max, float step,
                                     float skew, float def)
    {
        layout.add (std::make_unique<juce::AudioParameterFloat> (
            juce::ParameterID{id, 1}, name, juce::NormalisableRange<float> (min, max, step, skew), def));
    };

    for (int i = 0; i < kNumSlots; ++i)
    {
        // IDs count slots from 0 and names from 1: slot0_enabled is shown as Slot 1 Enable. Saved
        // state and automation find a parameter by its ID, so a changed ID no longer matches them.
        const auto id = juce::String ("slot") + juce::String (i) + juce::String ("_");
        const auto name = juce::String ("Slot ") + juce::String (i + 1);
        layout.add (
            std::make_unique<juce::AudioParameterBool> (juce::ParameterID{id + "enabled", 1}, name + " Enable", true));
        addFloat (id + "blend", name + " Blend", 0.0f, 1.0f, 0.01f, 1.0f, 1.0f);
        addFloat (id + "trim", name + " Trim", -18.0f, 18.0f, 0.1f, 1.0f, 0.0f);
    }

    addFloat ("output_gain", "Output Gain", -18.0f, 18.0f, 0.1f, 1.0f, 0.0f);
    addFloat ("pre_gain", "Pre Gain", -18.0f, 18.0f, 0.1f, 1.0f, 0.0f);
    addFloat ("attack_mult", juce::CharPointer_UTF8 ("Attack \xc3\x97"), 0.25f, 4.0f, 0.01f, 0.5f, 1.0f);
    addFloat ("release_mult", juce::CharPointer_UTF8 ("Release \xc3\x97"), 0.25f, 4.0f, 0.01f, 0.5f, 1.0f);
    addFloat ("pre_hpf", "Pre HPF", 20.0f, 500.0f, 1.0f, 0.4f, 20.0f);
    addFloat ("pre_lpf", "Pre LPF", 2000.0f, 20000.0f, 10.0f, 0.4f, 20000.0f);
    addFloat ("post_hpf", "Post HPF", 20.0f, 500.0f, 1.0f, 0.4f, 20.0f);
    addFloat ("post_lpf", "Post LPF", 2000.0f, 20000.0f, 10.0f, 0.4f, 20000.0f);
    addFloat ("mix", "Mix", 0.0f, 1.0f, 0.01f, 1.0f, 1.0f);
    addFloat ("deharsh", "DeHarsh", 0.0f, 1.0f, 0.01f, 1.0f, 0.0f);

    return layout;
}

ProcessorParameters::ProcessorParameters (juce::AudioProcessorValueTreeState& state)
{
    for (int i = 0; i < kNumSlots; ++i)
    {
        const auto prefix = "slot" + juce::String (i) + "_";
        auto& slot = slots[(size_t)i];
        slot.enable = state.getRawParameterValue (prefix + "enabled");
        slot.blend = state.getRawParameterValue (prefix + "blend");
        slot.trim = state.getRawParameterValue (prefix + "trim");
    }

    preGain = state.getRawParameterValue ("pre_gain");
    outputGain = state.getRawParameterValue ("output_gain");
    attackMult = state.getRawParameterValue ("attack_mult");
    releaseMult = state.getRawParameterValue ("release_mult");
    preHpf = state.getRawParameterValue ("pre_hpf");
    preLpf = state.getRawParameterValue ("pre_lpf");
    postHpf = state.getRawParameterValue ("post_hpf");
    postLpf = state.getRawParameterValue ("post_lpf");
    mix = state.getRawParameterValue ("mix");
    deharsh = state.getRawParameterValue ("deharsh");
}

} // namespace kestrune
