/*
 * Sizes a fixed-height box to its text and draws it. setText and paint must use the same font, or
 * the measured width would not fit the drawn value.
 */
#include "editor/ValueBubble.h"

#include "editor/Drawing.h"
#include "editor/Palette.h"
#include "editor/Typography.h"

#include <cmath>

namespace kestrune
{
namespace
{

constexpr float kFontSize = 11.5f;
constexpr int kPadding = 6;
constexpr int kHeight = 18;

} // namespace

ValueBubble::ValueBubble()
{
    setInterceptsMouseClicks (false, false);
    setAlwaysOnTop (true);
}

void ValueBubble::setText (const juce::String& newText)
{
    // The width check lets a new bubble, whose text is already empty, still get its size.
    if (newText == text && getWidth() > 0)
        return;
    text = newText;
    const auto width = (int)std::ceil (ui::textWidth (ui::textFont (kFontSize, "Medium"), text)) + 2 * kPadding;
    setSize (width, kHeight);
    // Needed when the new text has the same width, as an unchanged size triggers no repaint.
    repaint();
}

void ValueBubble::paint (juce::Graphics& g)
{
    const auto& p = ui::currentPalette();
    const auto bounds = getLocalBounds().toFloat();
    g.setColour (p.bg);
    g.fillRect (bounds);
    g.setColour (p.text);
    g.drawRect (bounds, 1.0f);
    g.setFont (ui::textFont (kFontSize, "Medium"));
    g.drawText (text, bounds, juce::Justification::centred, false);
}

} // namespace kestrune
