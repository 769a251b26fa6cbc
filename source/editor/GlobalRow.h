#pragma once

#include "core/Meters.h"
#include "editor/ParameterSlider.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>

namespace kestrune
{

// The band of eight global knobs under the strips, each with its value text
// and caption, and the DeHarsh reduction drawn as two arcs around its knob.
class GlobalRow : public juce::Component, private juce::Timer
{
public:
    enum class ValueKind
    {
        frequency = 0,
        percent = 1,
        multiplier = 2,
    };

    struct Item
    {
        ParameterSlider slider;
        juce::String label;
        ValueKind kind = ValueKind::percent;
        std::unique_ptr<juce::SliderParameterAttachment> attachment;
    };

    GlobalRow (Meters& meters, juce::AudioProcessorValueTreeState& parameters);
    ~GlobalRow() override;

    void paint (juce::Graphics& g) override;
    void paintOverChildren (juce::Graphics& g) override;
    void resized() override;

    // One 33 ms tick: takes the DeHarsh peaks and smooths them.
    void timerCallback() override;

    // The value text of a knob at `value` whose range runs from lo to hi.
    static juce::String valueText (ValueKind kind, double value, double lo, double hi);

    // The value text column `column` shows for its knob's current value.
    juce::String itemValueText (int column) const;

    // The end angle of a DeHarsh arc for a reduction in dB (the arc starts at
    // 1.25 pi, the start of the knob's travel).
    static float arcEndAngle (float reductionDb);

    // Column i spans [columnStart (i, W), columnStart (i + 1, W)).
    static int columnStart (int column, int width);

    float getDeharshLevel (int band) const noexcept { return deharshLevel[(size_t)band]; }

private:
    Meters& meters;
    std::array<float, 2> deharshLevel{};

public:
    std::array<Item, 8> items;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GlobalRow)
};

} // namespace kestrune
