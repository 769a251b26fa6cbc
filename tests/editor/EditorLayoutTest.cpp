/*
 * Checks the editor's layout at several window sizes, by reading component bounds and by probing
 * single pixels of rendered images. Children of the root panel are placed on a fixed surface of
 * 920 x 560 design units, and a transform on that panel scales and centres it in the window. Pixel
 * probes therefore multiply by the scale or add the margin. A test has to resize before it
 * renders, and the credit's bounds exist only after a render.
 */
#include "DesktopSession.h"
#include "editor/GlobalRow.h"
#include "editor/KestruneEditor.h"
#include "editor/Palette.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace kestrune
{
namespace
{

using test::blend;

struct EditorFixture : ::testing::Test
{
    EditorFixture() { editor.reset (dynamic_cast<KestruneEditor*> (processor.createEditor())); }

    // Declared before the editor, so it is destroyed after it: an editor must not outlive its
    // processor.
    KestruneProcessor processor;
    std::unique_ptr<KestruneEditor> editor;
    const ui::Palette& p = ui::kLight;
};

TEST_F (EditorFixture, CreateEditorGivesTheScalingEditorAtDesignSize)
{
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getWidth(), 920);
    EXPECT_EQ (editor->getHeight(), 560);
    EXPECT_TRUE (editor->isResizable());
    auto* constrainer = editor->getConstrainer();
    ASSERT_NE (constrainer, nullptr);
    EXPECT_DOUBLE_EQ (constrainer->getFixedAspectRatio(), 920.0 / 560.0);
    // The limits are the design size times 0.75 and 1.75: 920 gives 690 and 1610, 560 gives 420
    // and 980, so both ends keep the fixed ratio.
    EXPECT_EQ (constrainer->getMinimumWidth(), 690);
    EXPECT_EQ (constrainer->getMinimumHeight(), 420);
    EXPECT_EQ (constrainer->getMaximumWidth(), 1610);
    EXPECT_EQ (constrainer->getMaximumHeight(), 980);
}

TEST_F (EditorFixture, ScaleAndOffsetOfTheDesignSurface)
{
    struct Case
    {
        int w, h;
        float scale, dx, dy;
    };
    // The scale is the smaller of w / 920 and h / 560, and the space left over is split evenly. At
    // 1000 x 560 that is min (1.087, 1) = 1, with (1000 - 920) / 2 = 40 on the left; at 920 x 700
    // it is 1, with 70 on top.
    const Case cases[] = {
        {920, 560, 1.0f, 0.0f, 0.0f},   {690, 420, 0.75f, 0.0f, 0.0f}, {1610, 980, 1.75f, 0.0f, 0.0f},
        {1000, 560, 1.0f, 40.0f, 0.0f}, {920, 700, 1.0f, 0.0f, 70.0f},
    };
    for (const auto& c : cases)
    {
        editor->setSize (c.w, c.h);
        auto& root = editor->getRootPanel();
        // The panel keeps its design bounds at each of these sizes and only its transform changes,
        // so children need no new layout.
        EXPECT_EQ (root.getBounds(), juce::Rectangle<int> (0, 0, 920, 560));
        const auto t = root.getTransform();
        EXPECT_FLOAT_EQ (t.mat00, c.scale) << c.w << " x " << c.h;
        EXPECT_FLOAT_EQ (t.mat11, c.scale);
        EXPECT_FLOAT_EQ (t.mat02, c.dx);
        EXPECT_FLOAT_EQ (t.mat12, c.dy);
    }
}

// Rules at y 50 and 470 in `text`, strip hairlines at x 75 ... 845 in
// `hairline`, at each of the three design scales.
TEST_F (EditorFixture, RulesAndHairlinesAtEveryScale)
{
    for (const auto s : {1.0f, 0.75f, 1.75f})
    {
        editor->setSize ((int)std::round (920.0f * s), (int)std::round (560.0f * s));
        const auto image = test::render (*editor, juce::Colours::magenta);
        SCOPED_TRACE ("scale " + juce::String (s));

        for (const auto ruleY : {50.0f, 470.0f})
        {
            const auto row = (int)std::ceil (ruleY * s); // a row the 2-unit rule covers fully
            for (const auto x : {20.0f, 460.0f, 900.0f})
                EXPECT_PIXEL (image, (int)(x * s), row, p.text);
            EXPECT_PIXEL (image, (int)(460.0f * s), (int)std::floor (ruleY * s) - 1, p.bg);
            // Probed at x 430 instead of 460 because below the lower rule the global row has a
            // column hairline at 18 + 442 = 460.
            EXPECT_PIXEL (image, (int)(430.0f * s), (int)std::ceil ((ruleY + 2.0f) * s) + 1, p.bg);
            EXPECT_PIXEL (image, (int)(16.0f * s), row, p.bg);
            EXPECT_PIXEL (image, (int)(904.0f * s), row, p.bg);
        }

        const auto y = (int)(300.0f * s);
        for (int x = 75; x <= 845; x += 110)
        {
            // Snapped to device pixels: round (s) whole columns (at least
            // one) in the full hairline tint, none half-tinted around them.
            int full = 0;
            // Two spare pixels on each side catch a line drawn too wide or shifted: a column
            // either counts as full or must be plain background.
            for (int px = (int)std::floor ((float)x * s) - 2; px <= (int)std::ceil ((float)(x + 1) * s) + 2; ++px)
            {
                const auto shown = image.getPixelAt (px, y);
                if (test::near (shown, blend (p.bg, p.hairline), 1))
                    ++full;
                else
                    EXPECT_PIXEL (image, px, y, p.bg) << "beside hairline " << x;
            }
            // One column at scales 0.75 and 1.0, two at 1.75.
            EXPECT_EQ (full, std::max (1, (int)std::round (s))) << "hairline " << x;
        }
        // The fader spines (blend of strip 0 at x 130, PRE at 46.5 ... 47.5,
        // OUT at 873.5 ... 874.5, in design units) likewise: whole columns in
        // the spine's ink, round (s) of them, nothing half-inked beside.
        for (const auto spine : {130.0f, 47.0f, 874.0f})
        {
            int full = 0;
            const auto row = (int)(260.0f * s); // clear of ticks and thumbs
            for (int px = (int)std::floor ((spine - 0.5f) * s) - 2; px <= (int)std::ceil ((spine + 0.5f) * s) + 2; ++px)
            {
                if (test::near (image.getPixelAt (px, row), p.text, 1))
                    ++full;
                else
                    EXPECT_PIXEL (image, px, row, p.bg) << "beside the spine at " << spine;
            }
            EXPECT_EQ (full, std::max (1, (int)std::round (s))) << "spine at " << spine;
        }

        // The hairlines stop at the rules.
        EXPECT_PIXEL (image, (int)std::floor (185.0f * s), (int)std::floor (48.0f * s), p.bg);
    }
}

TEST_F (EditorFixture, ForcedWiderWindowGetsFortyPixelBgMargins)
{
    // setSize does not go through the constrainer, so a window off the fixed ratio can be forced.
    // The surplus of 80 pixels becomes 40 on each side.
    editor->setSize (1000, 560);
    const auto image = test::render (*editor, juce::Colours::magenta);
    for (const auto y : {0, 51, 300, 530}) // the framework's corner resizer sits below
    {
        for (const auto x : {0, 20, 39, 960, 980, 999})
            EXPECT_PIXEL (image, x, y, p.bg);
    }
    EXPECT_PIXEL (image, 40 + 18, 50, p.text);
    EXPECT_PIXEL (image, 40 + 901, 50, p.text);
    EXPECT_PIXEL (image, 40 + 75, 300, blend (p.bg, p.hairline));
    EXPECT_PIXEL (image, 40 + 845, 300, blend (p.bg, p.hairline));

    editor->setSize (920, 700);
    const auto tall = test::render (*editor, juce::Colours::magenta);
    EXPECT_PIXEL (tall, 460, 69, p.bg);
    EXPECT_PIXEL (tall, 460, 70 + 50, p.text);
    EXPECT_PIXEL (tall, 460, 70 + 560, p.bg);
}

TEST_F (EditorFixture, GlobalRowColumnsForWidth884)
{
    auto& row = *editor->getRootPanel().globalRow;
    EXPECT_EQ (row.getBounds(), juce::Rectangle<int> (18, 472, 884, 78));

    // Each boundary is i * 110.5 rounded, with halves going to the even number: 110.5 becomes 110
    // but 331.5 becomes 332. Columns are therefore 110 or 111 wide, and index 8 gives the right
    // edge.
    const int boundaries[] = {0, 110, 221, 332, 442, 552, 663, 774, 884};
    for (int i = 0; i <= 8; ++i)
        EXPECT_EQ (GlobalRow::columnStart (i, 884), boundaries[i]);

    // These are the centres of the unrounded columns, (i + 0.5) * 110.5, so 165.75 becomes 166.
    const int centres[] = {55, 166, 276, 387, 497, 608, 718, 829};
    for (size_t i = 0; i < 8; ++i)
    {
        EXPECT_EQ (row.items[i].slider.getBounds().getCentreX(), centres[i]);
        EXPECT_EQ (row.items[i].slider.getBounds().getHeight(), 34);
        EXPECT_EQ (row.items[i].slider.getY(), 11);
    }

    const auto image = test::render (*editor, juce::Colours::magenta);
    for (int i = 1; i < 8; ++i)
    {
        const auto x = 18 + boundaries[i];
        // The row covers y 472 to 549, so the hairlines must reach its first and last pixel rows.
        for (const auto y : {472, 500, 549})
        {
            EXPECT_PIXEL (image, x, y, blend (p.bg, p.hairline));
            EXPECT_PIXEL (image, x - 1, y, p.bg);
            EXPECT_PIXEL (image, x + 1, y, p.bg);
        }
    }
    EXPECT_PIXEL (image, 18, 500, p.bg);
}

TEST_F (EditorFixture, ChildrenSitWhereTheDesignPutsThem)
{
    auto& root = editor->getRootPanel();
    // The widths tile without gaps: 18 + 57 = 75, seven strips of 110 reach 845, and 845 + 57 =
    // 902. Vertically, 52 to 470 is the space between the two rules.
    EXPECT_EQ (root.preFader->getBounds(), juce::Rectangle<int> (18, 52, 57, 418));
    EXPECT_EQ (root.outFader->getBounds(), juce::Rectangle<int> (845, 52, 57, 418));
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ (root.strips[(size_t)i]->getBounds(), juce::Rectangle<int> (75 + 110 * i, 52, 110, 418));

    auto& strip = *root.strips[0];
    // These bounds are local to the strip. The blend slider's centre is 10 + 45 = 55, which with
    // the strip's x of 75 gives the spine at 130 probed above.
    EXPECT_EQ (strip.enableButton.getBounds(), juce::Rectangle<int> (10, 48, 46, 18));
    EXPECT_EQ (strip.soloButton.getBounds(), juce::Rectangle<int> (60, 48, 40, 18));
    EXPECT_EQ (strip.blendSlider.getBounds(), juce::Rectangle<int> (10, 76, 90, 234));
    // The meter matches the fader's travel: the slider's y 76 to 310, less the thumb radius of 6
    // at each end, is 82 to 304.
    EXPECT_EQ (strip.getMeterArea(), juce::Rectangle<int> (87, 82, 3, 222));
    EXPECT_EQ (strip.getReadoutArea(), juce::Rectangle<int> (55, 9, 45, 13));
    EXPECT_EQ (strip.trimSlider.getBounds(), juce::Rectangle<int> (40, 354, 30, 30));
    EXPECT_EQ (root.preFader->slider.getBounds(), juce::Rectangle<int> (0, 76, 57, 234));
}

TEST_F (EditorFixture, CreditIsClickableExactlyOverItsText)
{
    editor->setSize (1610, 980);
    auto& root = editor->getRootPanel();
    // Painting sets the credit's bounds, so they stay empty until the render below.
    EXPECT_TRUE (root.getCreditBounds().isEmpty());
    test::render (*editor, juce::Colours::magenta);
    const auto credit = root.getCreditBounds();
    ASSERT_FALSE (credit.isEmpty());
    EXPECT_EQ (credit.getY(), 24);
    EXPECT_EQ (credit.getHeight(), 24);
    // The credit ends 12 units before the version, which ends at x 902.
    EXPECT_LT (credit.getRight(), 902 - 12);
    EXPECT_GT (credit.getX(), 400);

    int opened = 0;
    root.onAbout = [&opened] { ++opened; };
    const auto click = [&] (juce::Point<int> designPoint)
    {
        // Events reach the panel in design units whatever the editor's scale.
        const auto e = test::mouseEvent (root, designPoint.toFloat(), 1);
        root.mouseMove (e);
        root.mouseDown (e);
    };
    click (credit.getCentre());
    EXPECT_EQ (opened, 1);
    EXPECT_TRUE (root.getMouseCursor() == juce::MouseCursor (juce::MouseCursor::PointingHandCursor));
    click ({credit.getX() + 1, 25});
    EXPECT_EQ (opened, 2);
    // Misses on each side: far left, right of the credit by the version, 2 units before its left
    // edge, and just below its bottom at y 48.
    for (const auto& elsewhere : {juce::Point<int> (30, 30), juce::Point<int> (890, 36),
                                  juce::Point<int> (credit.getX() - 2, 36), juce::Point<int> (credit.getCentreX(), 49)})
        click (elsewhere);
    EXPECT_EQ (opened, 2);
    EXPECT_TRUE (root.getMouseCursor() == juce::MouseCursor());

    // The root panel's local coordinates are design units: a point over the
    // credit in window pixels maps back inside it.
    const auto windowPoint = root.localPointToGlobal (credit.getCentre());
    EXPECT_TRUE (credit.contains (root.getLocalPoint (nullptr, windowPoint)));
}

} // namespace
} // namespace kestrune
