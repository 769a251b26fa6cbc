/*
 * Paints the buttons, toggles, sliders and tooltips from values fetched anew at each call:
 * components carry named properties, which the slider code and flag() read, so a changed property
 * or palette shows at the next repaint. Some methods depend on each other. A button's background
 * and text are drawn by separate calls that must choose matching colours, the thumb radius decides
 * the travel that linear sliders are drawn along, and the tooltip's bounds are measured with the
 * font it is later drawn in.
 */
#include "editor/KestruneLNF.h"

#include "editor/Drawing.h"
#include "editor/Palette.h"
#include "editor/Typography.h"

#include <cmath>

namespace kestrune
{
namespace
{

// A property that was never set reads as false, so components only need to set the flags they want
// on.
bool flag (const juce::Component& c, const char* name)
{
    return (bool)c.getProperties().getWithDefault (name, false);
}

} // namespace

void KestruneLNF::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&, bool highlighted,
                                        bool down)
{
    const auto& p = ui::currentPalette();
    const auto bounds = button.getLocalBounds().toFloat();
    const auto enabled = button.isEnabled();

    // A primary button is a solid block whose fill alone shows its state, so it returns before the
    // hover tint and outline. Its disabled test comes first and overrides hover and press.
    if (flag (button, "primary"))
    {
        g.setColour (!enabled ? p.line : (highlighted || down) ? p.text2 : p.text);
        g.fillRect (bounds);
        return;
    }

    if (highlighted || down)
    {
        g.setColour (p.hairline);
        g.fillRect (bounds);
    }
    // Danger is tested before the enabled state, so the outline keeps the danger colour even when
    // the button is disabled.
    g.setColour (flag (button, "danger") ? p.danger : !enabled ? p.line : p.text);
    g.drawRect (bounds, 1.0f);
}

void KestruneLNF::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    const auto& p = ui::currentPalette();
    juce::Colour colour;
    // Same order of tests as the background: primary text takes the bg colour because it sits on a
    // block filled with an ink colour.
    if (flag (button, "primary"))
        colour = p.bg;
    else if (flag (button, "danger"))
        colour = p.danger;
    else
        colour = button.isEnabled() ? p.text : p.text3;

    g.setColour (colour);
    g.setFont (ui::textFont (11.5f, "Medium"));
    g.drawText (button.getButtonText(), button.getLocalBounds().toFloat(), juce::Justification::centred, true);
}

void KestruneLNF::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool, bool)
{
    const auto on = button.getToggleState();
    // Solo toggles light up in the accent when on and are plain when off; other toggles are solid
    // when on and struck when off.
    const auto kind = flag (button, "solo") ? (on ? ui::Chip::accentSolid : ui::Chip::outline)
                                            : (on ? ui::Chip::solid : ui::Chip::struck);
    ui::drawChip (g, button.getLocalBounds().toFloat(), button.getButtonText(), kind);
}

void KestruneLNF::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos, float,
                                    float, juce::Slider::SliderStyle, juce::Slider& slider)
{
    const auto& p = ui::currentPalette();
    const auto rail = flag (slider, "rail");
    const auto dim = flag (slider, "dim");
    const auto ticks = (int)slider.getProperties().getWithDefault ("ticks", 5);

    // The framework hands over the slider's bounds already inset by the thumb
    // radius at both ends: they are the thumb's travel, and the track is
    // exactly that, so the thumb of a value at either end sits centred on
    // the end of the track.
    const auto cx = std::round ((float)x + (float)width * 0.5f);
    const auto top = (float)y;
    const auto bottom = (float)(y + height);
    const auto length = bottom - top;

    g.setColour (dim ? p.line : p.text);
    ui::fillHairline (g, slider, {cx - 0.5f, top, 1.0f, length});

    // One tick alone would divide the spacing by zero: it sits at the top.
    g.setColour (p.line);
    for (int i = 0; i < ticks; ++i)
    {
        // Dividing by ticks - 1 puts the first and last tick on the track's ends: 7 ticks over a
        // length of 300 are 50 apart.
        const auto ty = std::round ((ticks > 1 ? (float)i * length / (float)(ticks - 1) : 0.0f) + top) - 0.5f;
        // Integer division finds the middle tick of an odd count: 7 / 2 is 3, the fourth of seven,
        // which a rail draws 20 wide instead of 12.
        const auto halfWidth = rail && i == ticks / 2 ? 10.0f : 6.0f;
        ui::fillHairline (g, slider, {cx - halfWidth, ty, 2.0f * halfWidth, 1.0f});
    }

    const auto thumbWidth = rail ? 26.0f : 34.0f;
    // Clamped to the track, so the thumb's centre can't leave it.
    const auto py = sliderPos < top ? top : std::min (bottom, sliderPos);
    g.setColour (dim ? p.text3 : p.text);
    g.fillRect (cx - thumbWidth * 0.5f, std::round (py) - 5.0f, thumbWidth, 10.0f);
}

// Half the 10-pixel thumb plus one pixel to spare. ParameterSlider::resized() takes twice this
// from the height to get its drag length, so a new radius changes both drawing and dragging.
int KestruneLNF::getSliderThumbRadius (juce::Slider&)
{
    return 6;
}

void KestruneLNF::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float proportion,
                                    float startAngle, float endAngle, juce::Slider& slider)
{
    g.setColour (flag (slider, "dim") ? ui::currentPalette().text3 : ui::currentPalette().text);

    // Two pixels less than the smaller side keeps the ring's outline inside the bounds.
    const auto d = (float)std::min (width, height) - 2.0f;
    const auto r = d * 0.5f;
    const auto cx = (float)x + (float)width * 0.5f;
    const auto cy = (float)y + (float)height * 0.5f;
    g.drawEllipse (cx - r, cy - r, d, d, 1.0f);

    // Angles run clockwise from twelve o'clock, hence sine for x and negated cosine for y: 0
    // points straight up, a quarter turn points right.
    const auto angle = startAngle + proportion * (endAngle - startAngle);
    g.drawLine (cx, cy, cx + (r - 3.0f) * std::sin (angle), cy - (r - 3.0f) * std::cos (angle), 2.0f);
}

juce::Rectangle<int> KestruneLNF::getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos,
                                                    juce::Rectangle<int> parentArea)
{
    const auto w = (int)std::ceil (ui::textWidth (ui::textFont (11.5f, "Regular"), tipText)) + 14;
    const auto h = 22;
    // The tip opens towards the parent's centre. In a parent 920 wide, a pointer at 800 with a tip
    // 100 wide gives 800 - 112 = 688, so the tip ends 12 pixels left of the pointer.
    const auto x = screenPos.x > parentArea.getCentreX() ? screenPos.x - (w + 12) : screenPos.x + 12;
    const auto y = screenPos.y > parentArea.getCentreY() ? screenPos.y - (h + 6) : screenPos.y + 18;
    return juce::Rectangle<int> (x, y, w, h).constrainedWithin (parentArea);
}

void KestruneLNF::drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height)
{
    const auto& p = ui::currentPalette();
    const auto bounds = juce::Rectangle<int> (width, height).toFloat();
    g.setColour (p.bg);
    g.fillRect (bounds);
    g.setColour (p.text);
    g.drawRect (bounds, 1.0f);
    g.setFont (ui::textFont (11.5f, "Regular"));
    g.drawText (text, bounds, juce::Justification::centred, true);
}

} // namespace kestrune
