#include "DesktopSession.h"
#include "editor/KestruneLNF.h"
#include "editor/Palette.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kestrune
{
namespace
{

using test::blend;
using test::near;

// The look-and-feel drawing a vertical fader as the framework hands it over
// for a 40 x 312 slider: its bounds inset by the thumb radius of 6 at both
// ends, that is the travel (0, 6, 40, 300). Slider position 186 puts the
// thumb clear of every tick.
struct FaderFixture : ::testing::Test
{
    juce::Image draw (float position = 186.0f)
    {
        juce::Image image (juce::Image::ARGB, 40, 312, true);
        juce::Graphics g (image);
        g.fillAll (p.bg);
        lnf.drawLinearSlider (g, 0, 6, 40, 300, position, 0.0f, 0.0f, juce::Slider::LinearVertical, slider);
        return image;
    }

    KestruneLNF lnf;
    juce::Slider slider;
    const ui::Palette& p = ui::kLight;
};

TEST_F (FaderFixture, SpineTicksAndThumbOfThe40By312Example)
{
    EXPECT_EQ (lnf.getSliderThumbRadius (slider), 6);
    const auto image = draw();
    // The track is the travel, y 6 to 306; the spine is one whole column.
    for (int y : {7, 100, 305})
    {
        EXPECT_PIXEL (image, 20, y, p.text);
        EXPECT_PIXEL (image, 19, y, p.bg);
        EXPECT_PIXEL (image, 21, y, p.bg);
    }
    EXPECT_PIXEL (image, 20, 4, p.bg);
    EXPECT_PIXEL (image, 20, 307, p.bg);

    // Ticks centred on y 6, 81, 156, 231 and 306, each one whole row, from
    // x 14 to 26; the first and last at the ends of the track.
    for (int tick : {6, 81, 156, 231, 306})
    {
        EXPECT_PIXEL (image, 14, tick, blend (p.bg, p.line));
        EXPECT_PIXEL (image, 25, tick, blend (p.bg, p.line));
        EXPECT_PIXEL (image, 14, tick - 1, p.bg);
        EXPECT_PIXEL (image, 14, tick + 1, p.bg);
        EXPECT_PIXEL (image, 13, tick, p.bg);
        EXPECT_PIXEL (image, 26, tick, p.bg);
    }
    EXPECT_PIXEL (image, 14, 40, p.bg);

    // Thumb: 34 x 10 centred on y 186.
    for (int y : {181, 190})
    {
        EXPECT_PIXEL (image, 3, y, p.text);
        EXPECT_PIXEL (image, 36, y, p.text);
        EXPECT_PIXEL (image, 2, y, p.bg);
        EXPECT_PIXEL (image, 37, y, p.bg);
    }
    EXPECT_PIXEL (image, 5, 180, p.bg);
    EXPECT_PIXEL (image, 5, 191, p.bg);
}

TEST_F (FaderFixture, RailVariantHasSevenTicksALongMiddleOneAndANarrowThumb)
{
    slider.getProperties().set ("rail", true);
    slider.getProperties().set ("ticks", 7);
    const auto image = draw();
    for (int i = 0; i < 7; ++i)
    {
        const auto row = 6 + 50 * i;
        const auto half = i == 3 ? 10 : 6;
        SCOPED_TRACE (i);
        EXPECT_PIXEL (image, 20 - half, row, blend (p.bg, p.line));
        EXPECT_PIXEL (image, 20 + half - 1, row, blend (p.bg, p.line));
        EXPECT_PIXEL (image, 20 - half - 1, row, p.bg);
        EXPECT_PIXEL (image, 20 + half, row, p.bg);
        EXPECT_PIXEL (image, 20 - half, row + 1, p.bg);
    }
    EXPECT_PIXEL (image, 7, 185, p.text);
    EXPECT_PIXEL (image, 32, 185, p.text);
    EXPECT_PIXEL (image, 6, 185, p.bg);
    EXPECT_PIXEL (image, 33, 185, p.bg);
}

TEST_F (FaderFixture, DimmedNoTicksAndAThumbKeptOnTheTrack)
{
    slider.getProperties().set ("dim", true);
    slider.getProperties().set ("ticks", 0);
    auto image = draw();
    EXPECT_PIXEL (image, 20, 100, blend (p.bg, p.line));
    EXPECT_PIXEL (image, 19, 100, p.bg);
    EXPECT_PIXEL (image, 3, 185, p.text3);
    for (int tick : {6, 81, 156, 231, 306})
        EXPECT_PIXEL (image, 14, tick, p.bg);

    // Positions beyond the track put the thumb centred on its ends.
    for (const auto& [position, top] : {std::pair{-50.0f, 1}, std::pair{1000.0f, 301}})
    {
        const auto direct = draw (position);
        EXPECT_PIXEL (direct, 5, top, p.text3);
        EXPECT_PIXEL (direct, 5, top + 9, p.text3);
        EXPECT_PIXEL (direct, 5, top - 1, p.bg);
        EXPECT_PIXEL (direct, 5, top + 10, p.bg);
    }
}

TEST (LookAndFeel, ToggleChipsFollowStateAndSoloFlag)
{
    KestruneLNF lnf;
    const auto& p = ui::kLight;
    struct Case
    {
        bool solo, on;
        juce::Colour fill, outline;
        bool struck;
    };
    const Case cases[] = {
        {false, true, p.text, p.text, false},    // solid
        {false, false, p.bg, p.line, true},      // struck
        {true, true, p.accent, p.accent, false}, // accentSolid
        {true, false, p.bg, p.text, false},      // outline
    };
    for (const auto& c : cases)
    {
        juce::ToggleButton button ("");
        button.setLookAndFeel (&lnf);
        button.setBounds (0, 0, 40, 18);
        button.getProperties().set ("solo", c.solo);
        button.setToggleState (c.on, juce::dontSendNotification);
        const auto image = test::render (button, p.bg);
        button.setLookAndFeel (nullptr);
        SCOPED_TRACE (juce::String ("solo ") + (c.solo ? "on" : "off") + ", toggle " + (c.on ? "on" : "off"));
        EXPECT_PIXEL (image, 3, 3, c.fill);
        EXPECT_PIXEL (image, 0, 9, blend (p.bg, c.outline));
        EXPECT_PIXEL (image, 39, 17, blend (p.bg, c.outline));
        // The strike line of an empty label is 2 pixels wide at y 9 around x 20.
        EXPECT_PIXEL (image, 19, 9, c.struck ? p.text3 : c.fill);
        EXPECT_PIXEL (image, 19, 8, c.fill);
    }
}

TEST (LookAndFeel, TextButtonsPrimaryDangerDisabledAndHovered)
{
    KestruneLNF lnf;
    const auto& p = ui::kLight;
    struct Case
    {
        const char* property;
        bool enabled, highlighted;
        juce::Colour inside, edge;
    };
    const Case cases[] = {
        {"", true, false, p.bg, p.text},
        {"", true, true, blend (p.bg, p.hairline), p.text},
        {"", false, false, p.bg, p.line},
        {"primary", true, false, p.text, p.text},
        {"primary", true, true, p.text2, p.text2},
        {"primary", false, false, blend (p.bg, p.line), blend (p.bg, p.line)},
        {"danger", false, false, p.bg, p.danger},
    };
    for (const auto& c : cases)
    {
        juce::Component parent;
        juce::TextButton button ("");
        parent.addAndMakeVisible (button);
        button.setBounds (0, 0, 80, 26);
        if (juce::String (c.property).isNotEmpty())
            button.getProperties().set (c.property, true);
        button.setEnabled (c.enabled);
        juce::Image image (juce::Image::ARGB, 80, 26, true);
        juce::Graphics g (image);
        g.fillAll (p.bg);
        lnf.drawButtonBackground (g, button, juce::Colours::red, c.highlighted, false);
        SCOPED_TRACE (juce::String (c.property) + (c.enabled ? " enabled" : " disabled") +
                      (c.highlighted ? " hovered" : ""));
        EXPECT_PIXEL (image, 10, 10, blend (p.bg, c.inside));
        EXPECT_PIXEL (image, 0, 10, blend (p.bg, c.edge));
        EXPECT_PIXEL (image, 40, 25, blend (p.bg, c.edge));
    }
}

TEST (LookAndFeel, RotaryRingAndPointerAtTheStartAngle)
{
    KestruneLNF lnf;
    const auto& p = ui::kLight;
    juce::Slider knob;
    knob.setRange (0.0, 1.0);
    juce::Image image (juce::Image::ARGB, 30, 30, true);
    juce::Graphics g (image);
    g.fillAll (p.bg);
    const auto pi = juce::MathConstants<float>::pi;
    lnf.drawRotarySlider (g, 0, 0, 30, 30, 0.0f, 1.25f * pi, 2.75f * pi, knob);

    // Ring of diameter 28: ink at the left and right extremes, none beyond.
    EXPECT_LT (image.getPixelAt (1, 15).getBrightness(), 0.8f);
    EXPECT_LT (image.getPixelAt (28, 15).getBrightness(), 0.8f);
    EXPECT_PIXEL (image, 2, 2, p.bg);
    // The pointer runs down and to the left; nothing down and to the right.
    EXPECT_LT (image.getPixelAt (9, 21).getBrightness(), 0.5f);
    EXPECT_PIXEL (image, 21, 21, p.bg);
    EXPECT_PIXEL (image, 21, 9, p.bg);
}

} // namespace
} // namespace kestrune
