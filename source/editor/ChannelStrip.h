#pragma once

#include "core/Meters.h"
#include "editor/ParameterSlider.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace kestrune
{

// The view of one slot: number, model name, On and Solo chips, blend fader
// with a gain-reduction bar, blend and trim values and the trim knob. Dimmed,
// with a contour pattern in place of the meter, while the slot is not audible.
class ChannelStrip : public juce::Component, private juce::Timer
{
public:
    // The slot's parameters come from `parameters`, its meter and solo switch from `meters`.
    ChannelStrip (Meters& meters, juce::AudioProcessorValueTreeState& parameters, int slot);
    ~ChannelStrip() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    bool isActive() const noexcept { return active; }
    float getMeterLevel() const noexcept { return meterLevel; }
    float getReadoutLevel() const noexcept { return readoutLevel; }
    // The meter level the bar on screen was last painted with.
    float getPaintedMeterLevel() const noexcept { return paintedMeterLevel; }
    juce::Rectangle<int> getMeterArea() const noexcept { return meterArea; }
    juce::Rectangle<int> getReadoutArea() const noexcept { return readoutArea; }
    juce::Rectangle<int> getFaderArea() const noexcept { return faderArea; }

    // The slot number as shown: 01 ... 07.
    static juce::String slotNumberText (int slot);
    // The gain-reduction readout for a peak-held level: U+2212 and one decimal.
    static juce::String readoutText (float level);

    // One 33 ms tick: audible state, meter smoothing, partial repaints.
    void timerCallback() override;

private:
    // Switched on, and not silenced by another slot's solo.
    bool isAudible() const;
    void rebuildContours();
    // The length of the bar for `level` in sixteenths of a device pixel, or
    // -1 when no bar is drawn: equal values paint the same pixels.
    int barExtent (float level) const;

    Meters& meters;
    const int slot;
    bool active = false;
    float meterLevel = 0.0f;
    float readoutLevel = 0.0f;
    float paintedMeterLevel = 0.0f;
    int paintedBar = -1;

public:
    juce::ToggleButton enableButton{"On"};
    juce::ToggleButton soloButton{"Solo"};
    ParameterSlider blendSlider;
    ParameterSlider trimSlider;

private:
    juce::Rectangle<int> faderArea;
    juce::Rectangle<int> meterArea;
    juce::Rectangle<int> readoutArea;
    juce::Path contourRings;
    juce::Path contourAccents;
    std::unique_ptr<juce::SliderParameterAttachment> blendAttachment;
    std::unique_ptr<juce::SliderParameterAttachment> trimAttachment;
    std::unique_ptr<juce::ButtonParameterAttachment> enableAttachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ChannelStrip)
};

} // namespace kestrune
