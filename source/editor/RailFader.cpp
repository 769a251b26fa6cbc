/*
 * Ties a vertical slider to one gain parameter and prints its caption and value around it. Value
 * changes, from the user or the host, trigger a repaint that reads the slider again.
 */
#include "editor/RailFader.h"

#include "editor/Drawing.h"
#include "editor/Palette.h"
#include "editor/Typography.h"

namespace kestrune
{

RailFader::RailFader (juce::AudioProcessorValueTreeState& parameters, const juce::String& parameterID,
                      const juce::String& caption) :
    label (caption)
{
    slider.setSliderStyle (juce::Slider::LinearVertical);
    slider.setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
    slider.setDoubleClickReturnValue (true, 0.0);
    slider.getProperties().set ("rail", true);
    slider.getProperties().set ("ticks", 7);
    slider.onValueChange = [this] { repaint(); };
    slider.unit = ValueParser::Unit::decibel;
    slider.formatValue = [] (double v) { return ui::fmtDb ((float)v) + " dB"; };
    // With an unknown ID the slider stays unattached. Otherwise the attachment replaces its range
    // and the reset value set above with the parameter's own.
    if (auto* parameter = parameters.getParameter (parameterID))
    {
        attachment = std::make_unique<juce::SliderParameterAttachment> (*parameter, slider);
        slider.setTooltip (caption + " fader: " + parameter->getName (64));
    }
    addAndMakeVisible (slider);
}

// Members are destroyed in reverse order, so the attachment lets go of the slider while it still
// exists.
RailFader::~RailFader() = default;

void RailFader::resized()
{
    // At a height of 418 the slider spans 76 to 310, leaving room for the value at 316 and the
    // unit at 331.
    slider.setBounds (0, 76, getWidth(), getHeight() - 184);
}

void RailFader::paint (juce::Graphics& g)
{
    const auto w = getWidth();
    const auto h = getHeight();
    const auto font = ui::wideFont (11.0f);
    ui::drawTextAt (g, label, font, (float)w / 2.0f - ui::textWidth (font, label) / 2.0f,
                    32.0f + (font.getAscent() - font.getDescent()) / 2.0f, ui::currentPalette().text, 0.0f);
    ui::drawValue (g, ui::fmtDb ((float)slider.getValue()), {0, h - 102, w, 14}, false);
    ui::drawLabel (g, "DB", {0, h - 87, w, 11});
}

} // namespace kestrune
