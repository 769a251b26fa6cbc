/*
 * Checks the editor's text helpers by what they return and by what they paint. The drawing tests
 * share one path: drawn paints black text on a white image, inkBounds finds the rectangle of dark
 * pixels, and that rectangle is compared with font metrics or with a second picture. Comparing two
 * pictures avoids relying on exact glyph shapes, which depend on the fonts installed.
 */
#include "editor/Typography.h"
#include "DesktopSession.h"
#include "editor/Drawing.h"
#include "editor/EmbeddedFonts.h"
#include "editor/KestruneLNF.h"
#include "editor/Palette.h"

#include <gtest/gtest.h>

#include <optional>

namespace kestrune
{
namespace
{

// The ink of a black-on-white image: the rectangle of pixels darker than mid-grey.
std::optional<juce::Rectangle<int>> inkBounds (const juce::Image& image)
{
    // The edges start inside out, so the first dark pixel sets all four. right stays at -1 only
    // when no pixel was dark, which marks an empty picture.
    int left = image.getWidth(), right = -1, top = image.getHeight(), bottom = -1;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y).getBrightness() < 0.5f)
            {
                left = std::min (left, x);
                right = std::max (right, x);
                top = std::min (top, y);
                bottom = std::max (bottom, y);
            }
    if (right < 0)
        return std::nullopt;
    // right and bottom are the last dark column and row, while the rectangle's far edges are
    // exclusive. A single dark pixel at x 5 gives 5 to 6, a width of 1.
    return juce::Rectangle<int>::leftTopRightBottom (left, top, right + 1, bottom + 1);
}

juce::Image drawn (int w, int h, const std::function<void (juce::Graphics&)>& draw)
{
    juce::Image image (juce::Image::RGB, w, h, true);
    juce::Graphics g (image);
    // The new image is cleared to black, which inkBounds would count as ink from edge to edge.
    g.fillAll (juce::Colours::white);
    draw (g);
    return image;
}

TEST (Typography, FmtDbSignsRoundsAndUsesTheMinusSign)
{
    const juce::String minus (juce::CharPointer_UTF8 ("\xe2\x88\x92"));
    struct Case
    {
        float db;
        juce::String text;
    };
    // The sign follows the rounded number: -0.049 rounds to zero and loses its minus. 0.05f is
    // stored slightly above 0.05 and goes up to 0.1, while -0.25 is exact in binary, a true tie
    // that here ends on the even digit, 0.2.
    const Case cases[] = {
        {0.0f, "0.0"},           {0.04f, "0.0"}, {0.049f, "0.0"},        {-0.049f, "0.0"},         {0.05f, "+0.1"},
        {-0.05f, minus + "0.1"}, {3.0f, "+3.0"}, {-6.0f, minus + "6.0"}, {-12.0f, minus + "12.0"}, {17.96f, "+18.0"},
        {-0.25f, minus + "0.2"},
    };
    for (const auto& c : cases)
        EXPECT_EQ (ui::fmtDb (c.db), c.text) << c.db;

    const auto negative = ui::fmtDb (-3.0f).toStdString();
    // Stops the test before the byte reads below could run past a short string.
    ASSERT_GE (negative.size(), 3u);
    EXPECT_EQ ((unsigned char)negative[0], 0xe2);
    EXPECT_EQ ((unsigned char)negative[1], 0x88);
    EXPECT_EQ ((unsigned char)negative[2], 0x92);
    EXPECT_EQ (negative.find ('-'), std::string::npos);
}

TEST (Typography, TextConstantsAreTheirUtf8Bytes)
{
    EXPECT_EQ (ui::kMinus.toStdString(), "\xe2\x88\x92");
    EXPECT_EQ (ui::kTimes.toStdString(), "\xc3\x97");
    EXPECT_EQ (ui::kDots.toStdString(), "\xe2\x80\xa6");
}

TEST (Typography, SizesArePointHeightsInTheEmSense)
{
    EXPECT_NEAR (ui::pointHeight (ui::wideFont (26.0f)), 26.0f, 1.0e-3f);
    EXPECT_NEAR (ui::pointHeight (ui::textFont (11.5f, "Regular")), 11.5f, 1.0e-3f);

    // A capital H is as tall as the font's cap height in em units: 686/1000
    // for Archivo, about 0.69 em for Helvetica and its metric clones.
    for (const auto& [font, capHeight] :
         {std::pair{ui::wideFont (100.0f), 68.6f}, std::pair{ui::textFont (100.0f, "Regular"), 69.0f}})
    {
        const auto image = drawn (400, 200,
                                  [&] (juce::Graphics& g)
                                  { ui::drawTextAt (g, "H", font, 20.0f, 150.0f, juce::Colours::black, 0.0f); });
        const auto ink = inkBounds (image);
        ASSERT_TRUE (ink.has_value());
        EXPECT_NEAR ((float)ink->getHeight(), capHeight, 2.5f) << font.getTypefaceName();
        // The baseline is at y 150 and an H has no descender, so its last dark row is 149 and the
        // exclusive bottom is 150.
        EXPECT_EQ (ink->getBottom(), 150);
    }
}

TEST (Typography, TextFontIsHelveticaNeueOrTheFrameworksSansSerif)
{
    const auto font = ui::textFont (11.5f, "Medium");
    // Which branch runs depends on the fonts installed, so a pass on one machine covers only one
    // of the two.
    if (juce::Font::findAllTypefaceNames().contains ("Helvetica Neue"))
        EXPECT_EQ (font.getTypefaceName(), "Helvetica Neue");
    else
        EXPECT_EQ (font.getTypefaceName(), juce::Font::getDefaultTypefaceForFont (
                                               juce::Font (juce::Font::getDefaultSansSerifFontName(), "Regular", 10.0f))
                                               ->getName());
    EXPECT_NE (ui::textFont (9.0f, "Bold").getTypefaceStyle(), ui::textFont (9.0f, "Regular").getTypefaceStyle());

    const auto image =
        drawn (200, 40,
               [&] (juce::Graphics& g)
               { ui::drawTextAt (g, "Parallel multi-compressor", font, 4.0f, 30.0f, juce::Colours::black, 0.0f); });
    EXPECT_TRUE (inkBounds (image).has_value());
}

TEST (Typography, EmbeddedTypefaceOutlivesItsHolder)
{
    juce::Font font;
    {
        // A SharedResourcePointer creates the shared object with the first pointer and deletes it
        // with the last, so leaving this block destroys the holder unless another pointer is
        // alive.
        juce::SharedResourcePointer<ui::EmbeddedFonts> fonts;
        ASSERT_NE (fonts->typeface, nullptr);
        EXPECT_EQ (fonts->typeface->getName(), "Archivo");
    }
    // No look-and-feel and no holder alive: the call makes the typeface, and
    // the font keeps it after the holder is gone again.
    font = ui::wideFont (27.0f);
    EXPECT_EQ (font.getTypefaceName(), "Archivo");
    const auto alone = drawn (300, 50,
                              [&] (juce::Graphics& g)
                              { ui::drawTextAt (g, "KESTRUNE", font, 4.0f, 40.0f, juce::Colours::black, 0.0f); });

    KestruneLNF lnf;
    const auto withLnf =
        drawn (300, 50,
               [&] (juce::Graphics& g)
               { ui::drawTextAt (g, "KESTRUNE", ui::wideFont (27.0f), 4.0f, 40.0f, juce::Colours::black, 0.0f); });
    // The control picture: the same text and size in the default typeface. Without it, two
    // pictures that both fell back to the default would still pass as equal.
    const auto plain =
        drawn (300, 50,
               [&] (juce::Graphics& g)
               { ui::drawTextAt (g, "KESTRUNE", juce::Font (27.0f), 4.0f, 40.0f, juce::Colours::black, 0.0f); });
    ASSERT_TRUE (inkBounds (alone).has_value());
    EXPECT_EQ (inkBounds (alone), inkBounds (withLnf));
    EXPECT_NE (inkBounds (alone), inkBounds (plain));
}

TEST (Typography, TextWidthCountsSpacesAndIgnoresTracking)
{
    const auto font = ui::textFont (11.5f, "Medium");
    EXPECT_EQ (ui::textWidth (font, ""), 0.0f);
    EXPECT_GT (ui::textWidth (font, "A B"), ui::textWidth (font, "AB") + 1.0f);
    EXPECT_EQ (ui::textWidth (font, "BLEND", 5.0f), ui::textWidth (font, "BLEND", 0.0f));
    EXPECT_NEAR (ui::textWidth (font, "Solo"), ui::stringBounds (font, "Solo").getWidth(), 1.0e-4f);
}

TEST (Typography, TrackedTextStartsWhereUntrackedTextStarts)
{
    const auto font = ui::textFont (40.0f, "Regular");
    const auto plain =
        drawn (300, 60,
               [&] (juce::Graphics& g) { ui::drawTextAt (g, "VAVA", font, 10.0f, 50.0f, juce::Colours::black, 0.0f); });
    // Three gaps of 0.0001 pixels move nothing visible, so a shifted start would come from the way
    // tracked text is laid out and not from the spacing.
    const auto tracked = drawn (300, 60,
                                [&] (juce::Graphics& g)
                                { ui::drawTextAt (g, "VAVA", font, 10.0f, 50.0f, juce::Colours::black, 0.0001f); });
    const auto spaced = drawn (300, 60,
                               [&] (juce::Graphics& g)
                               { ui::drawTextAt (g, "VAVA", font, 10.0f, 50.0f, juce::Colours::black, 10.0f); });
    ASSERT_TRUE (inkBounds (plain).has_value());
    EXPECT_EQ (inkBounds (plain)->getX(), inkBounds (tracked)->getX());
    EXPECT_EQ (inkBounds (plain)->getX(), inkBounds (spaced)->getX());

    // Per-character layout: four advances plus three gaps of 10 pixels.
    float advances = 0.0f;
    // Only the first three letters are summed; the last A is added by its own width. Measured one
    // at a time, the letters carry no kerning, which a pair such as VA could otherwise have.
    for (auto c : juce::String ("VAV"))
        advances += ui::stringBounds (font, juce::String::charToString (c)).getWidth();
    const auto lastA = ui::stringBounds (font, "A");
    EXPECT_NEAR ((float)inkBounds (spaced)->getRight(), 10.0f + advances + 30.0f + lastA.getWidth(), 4.0f);
}

TEST (Typography, LabelIsCentredOnItsAreaAndOnALineNearItsTop)
{
    const auto font = ui::textFont (9.0f, "Bold");
    float spaced = 4.0f * 1.3f;
    for (auto c : juce::String ("BLEND"))
        spaced += ui::stringBounds (font, juce::String::charToString (c)).getWidth();

    const auto image = drawn (110, 140, [&] (juce::Graphics& g) { ui::drawLabel (g, "BLEND", {0, 100, 110, 11}); });
    const auto ink = inkBounds (image);
    ASSERT_TRUE (ink.has_value());
    // Ink sits within the advance box; the box is centred on x 55.
    EXPECT_NEAR ((float)ink->getCentreX(), 55.0f, 1.5f);
    EXPECT_NEAR ((float)ink->getWidth(), spaced, 2.5f);
    // The area runs from y 100 to 111, so its middle is 105.5. With an ascent of 8 and a descent
    // of 2, the line would be 10 high, start at 100.5 and have its baseline at 108.5, which is
    // 105.5 + 3.
    const auto baseline = 105.5f + (font.getAscent() - font.getDescent()) * 0.5f;
    EXPECT_NEAR ((float)ink->getBottom(), baseline, 1.0f);

    // A single character gets no spacing: centred as it is.
    const auto one = drawn (110, 140, [&] (juce::Graphics& g) { ui::drawLabel (g, "W", {0, 100, 110, 11}); });
    ASSERT_TRUE (inkBounds (one).has_value());
    EXPECT_NEAR ((float)inkBounds (one)->getCentreX(), 55.0f, 1.5f);
}

TEST (Typography, ValueIsCentredInTheTopFourteenPixels)
{
    const auto tall = drawn (110, 80, [&] (juce::Graphics& g) { ui::drawValue (g, "100%", {0, 10, 110, 40}, false); });
    const auto exact = drawn (110, 80, [&] (juce::Graphics& g) { ui::drawValue (g, "100%", {0, 10, 110, 14}, false); });
    ASSERT_TRUE (inkBounds (tall).has_value());
    // Equal ink in areas 40 and 14 pixels high shows that the extra height is ignored; the middle
    // of the used part is 10 + 7 = 17.
    EXPECT_EQ (inkBounds (tall), inkBounds (exact));
    EXPECT_NEAR ((float)inkBounds (tall)->getCentreY(), 17.0f, 1.5f);
}

} // namespace
} // namespace kestrune
