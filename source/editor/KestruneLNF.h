#pragma once

#include "editor/EmbeddedFonts.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace kestrune
{

// The flat, square-cornered look of buttons, toggles and sliders. Components
// steer it with properties ("primary", "danger", "solo", "rail", "ticks",
// "dim"), read at paint time with the current palette.
class KestruneLNF : public juce::LookAndFeel_V4
{
public:
    KestruneLNF() = default;

    void drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                               bool highlighted, bool down) override;
    void drawButtonText (juce::Graphics& g, juce::TextButton& button, bool highlighted, bool down) override;
    void drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool highlighted, bool down) override;
    void drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos, float minSliderPos,
                           float maxSliderPos, juce::Slider::SliderStyle style, juce::Slider& slider) override;
    int getSliderThumbRadius (juce::Slider& slider) override;
    void drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPosProportional,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider) override;

    // Tooltips as the value bubbles look: bg, a one-pixel text outline and
    // the text font, beside the pointer and inside the editor.
    juce::Rectangle<int> getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos,
                                           juce::Rectangle<int> parentArea) override;
    void drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height) override;

    // Keeps the embedded display typeface registered while this object lives.
    juce::SharedResourcePointer<ui::EmbeddedFonts> fonts;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KestruneLNF)
};

} // namespace kestrune
