#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

namespace kestrune
{

// The LV2 plug-in's ports, read from the processor's parameter layout so that
// the plug-in and its Turtle description cannot disagree. In index order:
// two audio inputs, two audio outputs, the two DeHarsh cut meters, the
// latency, the host's free-wheeling flag, the host bypass, one input control
// per parameter in the parameters' own order, and one gain-reduction meter
// per slot.
//
// Indices 6 to 8 are those of the latency, free-wheeling and bypass ports of
// the previous LV2 build (JUCE's wrapper, where 4 and 5 were its message
// ports). Hosts such as Ardour restore a session's controls by index, so an
// old session sets free-wheeling and bypass again instead of the first
// parameters.
class Lv2Ports
{
public:
    enum class Unit
    {
        none,
        decibels,
        hertz,
        coefficient,
        frames
    };

    struct Control
    {
        juce::String symbol, name;
        float minimum = 0.0f, maximum = 1.0f, defaultValue = 0.0f;
        bool toggled = false;
        bool integer = false;
        Unit unit = Unit::none;
        // Shown by hosts on a logarithmic scale (pprop:logarithmic).
        bool logarithmic = false;
    };

    static constexpr int kAudioInputs = 0;
    static constexpr int kAudioOutputs = 2;
    static constexpr int kFirstDeharshMeter = 4;
    static constexpr int kDeharshBands = 2;
    static constexpr int kLatency = 6;
    static constexpr int kFreeWheeling = 7;
    static constexpr int kEnabled = 8;
    static constexpr int kFirstParameter = 9;

    explicit Lv2Ports (juce::AudioProcessor& processor);

    int numParameters() const noexcept { return (int)parameters.size(); }
    int firstGainReductionPort() const noexcept { return kFirstParameter + numParameters(); }
    int numPorts() const noexcept { return firstGainReductionPort() + numSlots; }

    const std::vector<Control>& parameterControls() const noexcept { return parameters; }
    const Control& enabledControl() const noexcept { return enabled; }
    const Control& freeWheelingControl() const noexcept { return freeWheeling; }
    const Control& latencyControl() const noexcept { return latency; }
    const std::vector<Control>& deharshMeters() const noexcept { return deharsh; }
    const std::vector<Control>& gainReductionMeters() const noexcept { return gainReduction; }

    static const char* unitName (Unit unit) noexcept;

private:
    std::vector<Control> parameters;
    Control enabled, freeWheeling, latency;
    std::vector<Control> deharsh, gainReduction;
    int numSlots = 0;
};

} // namespace kestrune
