#include "DesktopSession.h"
#include "editor/KestruneEditor.h"
#include "editor/Palette.h"

#include <gtest/gtest.h>

#include <memory>

namespace kestrune
{
namespace
{

using test::blend;
using test::DesktopSession;

// One sample point of every kind of surface the editor paints, in window
// pixels of a 920 x 560 editor, with the colour it must show.
struct Sample
{
    const char* what;
    int x, y;
    juce::Colour (*expected) (const ui::Palette&);
};

const Sample kSamples[] = {
    {"root panel bg", 5, 5, [] (const ui::Palette& p) { return p.bg; }},
    {"header rule", 300, 50, [] (const ui::Palette& p) { return p.text; }},
    {"rule above the global row", 300, 471, [] (const ui::Palette& p) { return p.text; }},
    {"strip hairline", 185, 300, [] (const ui::Palette& p) { return blend (p.bg, p.hairline); }},
    {"output fader hairline", 845, 300, [] (const ui::Palette& p) { return blend (p.bg, p.hairline); }},
    {"global row separator", 18 + 442, 490, [] (const ui::Palette& p) { return blend (p.bg, p.hairline); }},
    {"On chip (solid)", 75 + 12, 52 + 50, [] (const ui::Palette& p) { return p.text; }},
    {"Solo chip outline", 75 + 60, 52 + 56, [] (const ui::Palette& p) { return p.text; }},
    {"Solo chip inside", 75 + 62, 52 + 50, [] (const ui::Palette& p) { return p.bg; }},
    // At 100 % the thumb is centred on the top of the track, 6 below the
    // fader's top edge: rows 1 to 10 of the fader.
    {"blend fader thumb top", 75 + 40, 52 + 76 + 1, [] (const ui::Palette& p) { return p.text; }},
    {"blend fader thumb bottom", 75 + 40, 52 + 76 + 10, [] (const ui::Palette& p) { return p.text; }},
    {"above the blend thumb", 75 + 40, 52 + 76 - 1, [] (const ui::Palette& p) { return p.bg; }},
    {"meter track", 75 + 88, 52 + 200, [] (const ui::Palette& p) { return blend (p.bg, p.hairline); }},
    {"PRE fader thumb", 18 + 20, 52 + 76 + 6 + 111, [] (const ui::Palette& p) { return p.text; }},
    {"PRE fader top tick", 18 + 24, 52 + 76 + 6, [] (const ui::Palette& p) { return blend (p.bg, p.line); }},
    {"PRE fader spine", 18 + 29, 52 + 76 + 50, [] (const ui::Palette& p) { return p.text; }},
    {"beside the PRE spine", 18 + 28, 52 + 76 + 50, [] (const ui::Palette& p) { return p.bg; }},
};

bool inkOf (const juce::Image& image, juce::Rectangle<int> area, juce::Colour ink)
{
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (test::near (image.getPixelAt (x, y), ink, 24))
                return true;
    return false;
}

// The same checks as expectSurfaces, as one answer, to wait for.
bool showsSurfaces (const juce::Image& image, const ui::Palette& p)
{
    if (image.getWidth() != 920 || image.getHeight() != 560)
        return false;
    for (const auto& s : kSamples)
        if (!test::near (image.getPixelAt (s.x, s.y), s.expected (p)))
            return false;
    return inkOf (image, {18, 14, 150, 26}, p.text) && inkOf (image, {85, 76, 90, 16}, p.text) &&
           inkOf (image, {75 + 40, 52 + 354, 30, 30}, p.text) && inkOf (image, {18 + 38, 472 + 11, 34, 34}, p.text) &&
           inkOf (image, {600, 24, 302, 24}, p.text3);
}

void expectSurfaces (const juce::Image& image, const ui::Palette& p)
{
    ASSERT_EQ (image.getWidth(), 920);
    ASSERT_EQ (image.getHeight(), 560);
    for (const auto& s : kSamples)
    {
        SCOPED_TRACE (s.what);
        EXPECT_PIXEL (image, s.x, s.y, s.expected (p));
    }
    // Text and knobs in the palette's ink: the title, a model name, the
    // trim knob of strip 0 and the first global knob.
    EXPECT_TRUE (inkOf (image, {18, 14, 150, 26}, p.text)) << "title";
    EXPECT_TRUE (inkOf (image, {85, 76, 90, 16}, p.text)) << "model name";
    EXPECT_TRUE (inkOf (image, {75 + 40, 52 + 354, 30, 30}, p.text)) << "trim knob";
    EXPECT_TRUE (inkOf (image, {18 + 38, 472 + 11, 34, 34}, p.text)) << "global knob";
    EXPECT_TRUE (inkOf (image, {600, 24, 302, 24}, p.text3)) << "version";
}

TEST (Appearance, FollowsTheSystemThemeWhileTheEditorIsOpen)
{
    if (!DesktopSession::available())
        GTEST_SKIP() << "needs the X session of with-x-server.sh";

    ASSERT_FALSE (juce::Desktop::getInstance().isDarkModeActive());
    ASSERT_TRUE (DesktopSession::setDarkAppearance (true));

    KestruneProcessor processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
    editor->setTopLeftPosition (40, 40);
    editor->addToDesktop (0);
    editor->setVisible (true);
    auto windowShows = [&] (const ui::Palette& p)
    {
        return test::near (DesktopSession::grabWindow (*editor).getPixelAt (5, 5), p.bg) &&
               test::near (DesktopSession::grabWindow (*editor).getPixelAt (300, 50), p.text);
    };
    ASSERT_TRUE (DesktopSession::pumpUntil ([&] { return windowShows (ui::kDark); }, 5000));
    // The rest of the window repaints behind the two sampled pixels; a
    // time-out here leaves expectSurfaces to name what is missing.
    DesktopSession::pumpUntil ([&] { return showsSurfaces (DesktopSession::grabWindow (*editor), ui::kDark); }, 5000);
    {
        SCOPED_TRACE ("dark");
        expectSurfaces (DesktopSession::grabWindow (*editor), ui::kDark);
    }

    // The system switches to light: the window repaints with no restart and
    // without anything else asking it to.
    ASSERT_TRUE (DesktopSession::setDarkAppearance (false));
    ASSERT_TRUE (DesktopSession::pumpUntil ([&] { return windowShows (ui::kLight); }, 5000));
    // The rest of the window repaints behind the two sampled pixels; a
    // time-out here leaves expectSurfaces to name what is missing.
    DesktopSession::pumpUntil ([&] { return showsSurfaces (DesktopSession::grabWindow (*editor), ui::kLight); }, 5000);
    {
        SCOPED_TRACE ("light");
        expectSurfaces (DesktopSession::grabWindow (*editor), ui::kLight);
    }

    // And back.
    ASSERT_TRUE (DesktopSession::setDarkAppearance (true));
    EXPECT_TRUE (DesktopSession::pumpUntil ([&] { return windowShows (ui::kDark); }, 5000));
    editor->removeFromDesktop();
}

TEST (Appearance, HairlineIsFaintOnBothBackgrounds)
{
    const auto light = blend (ui::kLight.bg, ui::kLight.hairline);
    const auto dark = blend (ui::kDark.bg, ui::kDark.hairline);
    EXPECT_GT (light.getBrightness(), 0.85f);
    EXPECT_LT (light.getBrightness(), ui::kLight.bg.getBrightness());
    EXPECT_LT (dark.getBrightness(), 0.2f);
    EXPECT_GT (dark.getBrightness(), ui::kDark.bg.getBrightness());
}

} // namespace
} // namespace kestrune
