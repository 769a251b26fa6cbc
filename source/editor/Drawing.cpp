#include "editor/Drawing.h"

#include "editor/Palette.h"
#include "editor/Typography.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace kestrune::ui
{
namespace
{

constexpr float kNoLimit = 1.0e10f;
constexpr float kCaptionTracking = 1.3f;

// The width of each character laid out alone: the advance the letter-spaced
// path moves by.
float characterWidth (const juce::Font& font, juce::juce_wchar c)
{
    return stringBounds (font, juce::String::charToString (c)).getWidth();
}

} // namespace

void drawTextAt (juce::Graphics& g, const juce::String& text, const juce::Font& font, float x, float baseline,
                 juce::Colour colour, float tracking)
{
    juce::GlyphArrangement arrangement;
    if (tracking == 0.0f)
    {
        arrangement.addCurtailedLineOfText (font, text, x, baseline, kNoLimit, false);
    }
    else
    {
        for (auto p = text.getCharPointer(); !p.isEmpty();)
        {
            const auto c = p.getAndAdvance();
            arrangement.addCurtailedLineOfText (font, juce::String::charToString (c), x, baseline, kNoLimit, false);
            x += characterWidth (font, c) + tracking;
        }
    }
    g.setColour (colour);
    arrangement.draw (g, juce::AffineTransform());
}

float textWidth (const juce::Font& font, const juce::String& text, float)
{
    juce::GlyphArrangement arrangement;
    arrangement.addCurtailedLineOfText (font, text, 0.0f, 0.0f, kNoLimit, false);
    return arrangement.getBoundingBox (0, -1, true).getWidth();
}

void drawValue (juce::Graphics& g, const juce::String& text, juce::Rectangle<int> area, bool dim)
{
    const auto& p = currentPalette();
    g.setColour (dim ? p.text3 : p.text);
    g.setFont (textFont (11.5f, "Medium"));
    g.drawText (text, juce::Rectangle<float> ((float)area.getX(), (float)area.getY(), (float)area.getWidth(), 14.0f),
                juce::Justification::centred, true);
}

void drawLabel (juce::Graphics& g, const juce::String& text, juce::Rectangle<int> area)
{
    const auto font = textFont (9.0f, "Bold");
    float width = 0.0f;
    int count = 0;
    for (auto p = text.getCharPointer(); !p.isEmpty(); ++count)
        width += characterWidth (font, p.getAndAdvance());
    if (count >= 2)
        width += kCaptionTracking * (float)(count - 1);

    const auto x = (float)area.getX() + (float)area.getWidth() * 0.5f - width * 0.5f;
    const auto baseline = (float)area.getY() + 5.5f + (font.getAscent() - font.getDescent()) * 0.5f;
    drawTextAt (g, text, font, x, baseline, currentPalette().text3, kCaptionTracking);
}

juce::String fmtDb (float db)
{
    const auto magnitude = std::abs (db);
    if (magnitude < 0.05f)
        return "0.0";
    return (db > 0.0f ? juce::String ("+") : kMinus) + juce::String (magnitude, 1);
}

void drawChip (juce::Graphics& g, juce::Rectangle<float> area, const juce::String& text, Chip kind)
{
    const auto& p = currentPalette();
    juce::Colour fill, outline, label;
    switch (kind)
    {
    case Chip::solid:
        fill = p.text;
        outline = p.text;
        label = p.bg;
        break;
    case Chip::outline:
        fill = juce::Colours::transparentBlack;
        outline = p.text;
        label = p.text;
        break;
    case Chip::struck:
        fill = juce::Colours::transparentBlack;
        outline = p.line;
        label = p.text3;
        break;
    case Chip::accentSolid:
        fill = p.accent;
        outline = p.accent;
        label = p.bg;
        break;
    }

    if (fill.getAlpha() > 0)
    {
        g.setColour (fill);
        g.fillRect (area);
    }
    g.setColour (outline);
    g.drawRect (area, 1.0f);

    const auto font = textFont (10.5f, "Medium");
    const auto w = textWidth (font, text);
    const auto x = area.getX() + area.getWidth() * 0.5f - w * 0.5f;
    const auto cy = area.getY() + area.getHeight() * 0.5f;
    drawTextAt (g, text, font, x, cy + (font.getAscent() - font.getDescent()) * 0.5f, label, 0.0f);

    if (kind == Chip::struck)
        g.fillRect (x - 1.0f, std::round (cy), w + 2.0f, 1.0f);
}

namespace
{

// One axis of a snapped rectangle, in device pixels: n = round (length)
// whole pixels (at least one) centred where the span was, so that lines of
// one width stay one width wherever they fall on the pixel grid.
std::pair<float, float> snapSpan (float start, float end)
{
    const auto n = std::max (1.0f, std::round (end - start));
    const auto a = std::floor ((start + end - n) * 0.5f + 0.5f);
    return {a, a + n};
}

} // namespace

void fillHairline (juce::Graphics& g, const juce::Component& c, juce::Rectangle<float> area)
{
    // With s device pixels per local unit (the context's whole scale) and u
    // top-level units per local unit, the peer adds k = s / u, so a local x
    // lands on device x' = (o.x + x u) k = o.x s / u + x s, o being the local
    // origin in the top-level component.
    const auto* top = c.getTopLevelComponent();
    const auto origin = top->getLocalPoint (&c, juce::Point<float>());
    const auto unit = top->getLocalPoint (&c, juce::Point<float> (1.0f, 1.0f)) - origin;
    const auto s = g.getInternalContext().getPhysicalPixelScaleFactor();
    if (unit.x <= 0.0f || unit.y <= 0.0f || s <= 0.0f)
    {
        g.fillRect (area);
        return;
    }
    const auto ox = origin.x * s / unit.x;
    const auto oy = origin.y * s / unit.y;
    const auto [x0, x1] = snapSpan (ox + area.getX() * s, ox + area.getRight() * s);
    const auto [y0, y1] = snapSpan (oy + area.getY() * s, oy + area.getBottom() * s);
    g.fillRect (
        juce::Rectangle<float>::leftTopRightBottom ((x0 - ox) / s, (y0 - oy) / s, (x1 - ox) / s, (y1 - oy) / s));
}

} // namespace kestrune::ui
