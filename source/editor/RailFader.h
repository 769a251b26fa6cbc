#pragma once

#include "editor/ParameterSlider.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace kestrune
{

// A captioned vertical fader for one global gain parameter, lined up with the
// channel strips' caption, fader, value and unit.
class RailFader : public juce::Component
{
public:
    RailFader (juce::AudioProcessorValueTreeState& parameters, const juce::String& parameterID,
               const juce::String& label);
    ~RailFader() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    juce::String label;

public:
    ParameterSlider slider;

private:
    std::unique_ptr<juce::SliderParameterAttachment> attachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RailFader)
};

} // namespace kestrune
