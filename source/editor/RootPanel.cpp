/*
 * Builds the strips, the two gain faders and the global row, places them on a fixed grid of design
 * units, and paints the header and rules around them. The constructor creates every child, since
 * resized() dereferences them all. resized() also sets stripTop and rowTop, which paint() uses for
 * its rules, and paint() records where the credit landed so that the mouse handlers can test
 * against it.
 */
#include "editor/RootPanel.h"

#include "core/BuildInfo.h"
#include "editor/Drawing.h"
#include "editor/Palette.h"
#include "editor/Typography.h"

namespace kestrune
{
namespace
{

constexpr int kMargin = 18;
constexpr int kRight = 902;
constexpr float kHeaderBaseline = 40.0f;

} // namespace

RootPanel::RootPanel (Meters& meters, juce::AudioProcessorValueTreeState& parameters)
{
    for (int slot = 0; slot < ModelTable::kNumModels; ++slot)
    {
        strips[(size_t)slot] = std::make_unique<ChannelStrip> (meters, parameters, slot);
        addAndMakeVisible (*strips[(size_t)slot]);
    }
    preFader = std::make_unique<RailFader> (parameters, "pre_gain", "PRE");
    outFader = std::make_unique<RailFader> (parameters, "output_gain", "OUT");
    globalRow = std::make_unique<GlobalRow> (meters, parameters);
    addAndMakeVisible (*preFader);
    addAndMakeVisible (*outFader);
    addAndMakeVisible (*globalRow);
}

RootPanel::~RootPanel() = default;

juce::String RootPanel::creditText()
{
    return "by the kestrune authors";
}

juce::String RootPanel::versionText()
{
    return juce::String (kVersionString) + " (" + juce::String (kBuildNumber) + ")";
}

void RootPanel::resized()
{
    stripTop = 52;
    rowTop = 470;
    preFader->setBounds (kMargin, stripTop, 57, 418);
    // Columns abut: preFader ends at 18 + 57 = 75, where strip 0 starts, and strip 6 spans 735 to
    // 845, where outFader starts. Changing one width means moving the others and the hairlines in
    // paint().
    for (int i = 0; i < (int)strips.size(); ++i)
        strips[(size_t)i]->setBounds (75 + 110 * i, stripTop, 110, 418);
    outFader->setBounds (845, stripTop, 57, 418);
    globalRow->setBounds (kMargin, rowTop + 2, 884, 78);
}

void RootPanel::paint (juce::Graphics& g)
{
    const auto& p = ui::currentPalette();
    g.fillAll (p.bg);

    const auto titleFont = ui::wideFont (27.0f);
    const juce::String title ("KESTRUNE");
    ui::drawTextAt (g, title, titleFont, (float)kMargin, kHeaderBaseline, p.text, 0.0f);

    const auto headerFont = ui::textFont (11.5f, "Regular");
    ui::drawTextAt (g, "Parallel multi-compressor", headerFont,
                    (float)kMargin + ui::textWidth (titleFont, title) + 14.0f, kHeaderBaseline, p.text3, 0.0f);

    const auto version = versionText();
    // The header's right side is laid out from kRight leftwards: the version first, then the
    // credit 12 units before it, so a longer version string pushes the credit left.
    const auto versionX = (float)kRight - ui::textWidth (headerFont, version);
    ui::drawTextAt (g, version, headerFont, versionX, kHeaderBaseline, p.text3, 0.0f);

    const auto credit = creditText();
    const auto creditWidth = ui::textWidth (headerFont, credit);
    const auto creditX = versionX - 12.0f - creditWidth;
    ui::drawTextAt (g, credit, headerFont, creditX, kHeaderBaseline, p.text2, 0.0f);
    // The clickable area is the text widened by 4 units on each side, from 24 down to 48, just
    // above the rule at 50.
    creditBounds = {juce::roundToInt (creditX - 4.0f), 24, juce::roundToInt (creditWidth + 8.0f), 24};

    g.setColour (p.text);
    g.fillRect (kMargin, 50, 884, 2);
    g.fillRect (kMargin, rowTop, 884, 2);

    g.setColour (p.hairline);
    // Draws a line at each strip's left edge and a last one at 845, the left edge of outFader.
    for (int x = 75; x <= 845; x += 110)
        ui::fillHairline (g, *this, juce::Rectangle<int> (x, stripTop, 1, rowTop - stripTop).toFloat());
}

void RootPanel::mouseMove (const juce::MouseEvent& e)
{
    setMouseCursor (creditBounds.contains (e.getPosition()) ? juce::MouseCursor::PointingHandCursor
                                                            : juce::MouseCursor());
}

void RootPanel::mouseDown (const juce::MouseEvent& e)
{
    // Without an onAbout handler a click on the credit does nothing.
    if (creditBounds.contains (e.getPosition()) && onAbout)
        onAbout();
}

} // namespace kestrune
