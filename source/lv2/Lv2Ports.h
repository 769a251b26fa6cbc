#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

namespace kestrune
{

// The LV2 plug-in's ports, read from the processor's parameter layout so that
// the plug-in and its Turtle description cannot disagree. In index order:
// two audio inputs, two audio outputs, one input control per parameter in the
// parameters' own order, the host bypass, the latency, one gain-reduction
// meter per slot and one cut meter per DeHarsh band.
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
    };

    static constexpr int kAudioInputs = 0;
    static constexpr int kAudioOutputs = 2;
    static constexpr int kFirstParameter = 4;
    static constexpr int kDeharshBands = 2;

    explicit Lv2Ports (juce::AudioProcessor& processor);

    int numParameters() const noexcept { return (int)parameters.size(); }
    int enabledPort() const noexcept { return kFirstParameter + numParameters(); }
    int latencyPort() const noexcept { return enabledPort() + 1; }
    int firstGainReductionPort() const noexcept { return latencyPort() + 1; }
    int firstDeharshPort() const noexcept { return firstGainReductionPort() + numSlots; }
    int numPorts() const noexcept { return firstDeharshPort() + kDeharshBands; }

    // Input controls: the parameters, then the host bypass.
    const std::vector<Control>& parameterControls() const noexcept { return parameters; }
    const Control& enabledControl() const noexcept { return enabled; }
    // Output controls, from the latency port on.
    const std::vector<Control>& outputControls() const noexcept { return outputs; }

    static const char* unitName (Unit unit) noexcept;

private:
    std::vector<Control> parameters;
    Control enabled;
    std::vector<Control> outputs;
    int numSlots = 0;
};

} // namespace kestrune
