/*
 * Tests the editor from the outside: pointer, wheel and key events go in through the X server, and
 * the results are read from the processor's parameters, from the components or from the pixels of
 * the window. The fixture shows a fresh editor in the light palette for each test, and the tests
 * follow one pattern: set() a start value, give the input, then check. Parameter values are mostly
 * checked right after the input call, while pixels, bubbles and windows lag behind and are polled
 * with pumpUntil(). Pointer, keys and system appearance belong to the desktop and outlast a test,
 * so they are put back at its end.
 */
#include "DesktopInput.h"
#include "DesktopSession.h"
#include "editor/AboutDialog.h"
#include "editor/KestruneEditor.h"
#include "editor/Palette.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace kestrune
{
namespace
{

using test::DesktopInput;
using test::DesktopSession;
using test::onScreen;

// Every value a parameter takes, in its own units, as the host sees them.
struct ValueLog : juce::AudioProcessorParameter::Listener
{
    // Listens from construction to destruction, so a log made after set() does not contain the
    // start value. The parameter has to outlive the log.
    explicit ValueLog (juce::RangedAudioParameter& p) : parameter (p) { parameter.addListener (this); }
    ~ValueLog() override { parameter.removeListener (this); }
    void parameterValueChanged (int, float normalised) override
    {
        // The callback delivers the normalised 0 ... 1 value; converting it here lets tests
        // compare with plain units such as dB.
        values.push_back (parameter.convertFrom0to1 (normalised));
    }
    // Stores true for the start of a gesture and false for its end, so one complete gesture reads
    // {true, false}.
    void parameterGestureChanged (int, bool starting) override { gestures.push_back (starting); }

    juce::RangedAudioParameter& parameter;
    std::vector<float> values;
    std::vector<bool> gestures;
};

// The whole editor in a window on the test desktop, driven through the X
// server's own input events.
struct EditorOnScreen : ::testing::Test
{
    void SetUp() override
    {
        // A skip or a failed assertion here returns before the editor exists, which is why
        // TearDown() checks for null.
        if (!DesktopSession::available())
            GTEST_SKIP() << "needs the X session of with-x-server.sh";
        // The pixels below are read in the light palette, whatever ran before.
        ASSERT_TRUE (DesktopSession::setDarkAppearance (false));
        editor.reset (dynamic_cast<KestruneEditor*> (processor.createEditor()));
        editor->setTopLeftPosition (40, 40);
        editor->addToDesktop (0);
        editor->setVisible (true);
        // The image becomes valid once the X server has mapped the window; input sent earlier
        // would have no window to land in.
        ASSERT_TRUE (DesktopSession::pumpUntil ([&] { return DesktopSession::grabWindow (*editor).isValid(); }, 5000));
        // Nothing pressed, the pointer parked off the window.
        DesktopInput::movePointer ({1500, 1100});
    }

    void TearDown() override
    {
        if (editor != nullptr)
        {
            // A held key is state of the X server, not of the editor, so a Shift left down would
            // change the input of the next test.
            DesktopInput::key ("Shift_L", false);
            DesktopInput::movePointer ({1500, 1100});
            editor.reset();
        }
    }

    RootPanel& root() { return editor->getRootPanel(); }
    juce::RangedAudioParameter& parameter (const juce::String& id) { return *processor.apvts.getParameter (id); }
    // The raw value is in the parameter's own units, not 0 ... 1, and can be compared directly
    // with what set() was given.
    float value (const juce::String& id) { return processor.apvts.getRawParameterValue (id)->load(); }
    // Sets a value the way a host does, through the normalised range and with notification, then
    // settles so that the editor has handled the change before any input follows.
    void set (const juce::String& id, float v)
    {
        parameter (id).setValueNotifyingHost (parameter (id).convertTo0to1 (v));
        DesktopInput::settle();
    }

    void setScale (float s)
    {
        // 920 x 560 is scale 1; 0.75 gives 690 x 420 and 1.75 gives 1610 x 980. From (40, 40) the
        // largest size reaches down to y = 1020 and right to x = 1650, so the parking point (1500,
        // 1100) is clear of the window by its y alone.
        editor->setSize ((int)std::round (920.0f * s), (int)std::round (560.0f * s));
        DesktopInput::settle();
    }

    // The window's pixel under a point of `c`.
    juce::Point<float> inWindow (juce::Component& c, juce::Point<float> local)
    {
        // Goes through all transforms between `c` and the editor, so positions in a control's
        // local units stay right at every scale. The result can be fractional; callers floor it to
        // pick a pixel column.
        return editor->getLocalPoint (&c, local);
    }

    // Declared before the editor so that it is destroyed after it: the editor works on this
    // processor.
    KestruneProcessor processor;
    std::unique_ptr<KestruneEditor> editor;
    // Matches the light appearance that SetUp() switches to; pixel checks against `p` depend on
    // that.
    const ui::Palette& p = ui::kLight;
};

bool dark (juce::Colour c)
{
    // Brightness is that of the strongest channel, so a strongly coloured pixel with one high
    // channel does not count as dark.
    return c.getBrightness() < 0.5f;
}

// Rows [first, last] of a column where `is` holds; {-1, -1} if none.
std::pair<int, int> runOf (const juce::Image& image, int x, int y0, int y1,
                           const std::function<bool (juce::Colour)>& is)
{
    // Gaps are not noticed: matches in rows 10, 11 and 20 give {10, 20}. A null image has height
    // 0, so a failed grab gives {-1, -1}.
    int first = -1, last = -1;
    for (int y = std::max (0, y0); y <= std::min (image.getHeight() - 1, y1); ++y)
        if (is (image.getPixelAt (x, y)))
        {
            if (first < 0)
                first = y;
            last = y;
        }
    return {first, last};
}

// One row of the travel test: `what` labels failures, `id` names the parameter, and `lo` and `hi`
// are the values at the bottom and top of the travel.
struct Fader
{
    const char* what;
    const char* id;
    float lo, hi;
};

// Where a fader's track and thumb are on screen, in window pixels.
struct FaderOnScreen
{
    // Edges rather than row numbers: the bottom is one past the last dark row, so lengths and
    // centres need no further correction.
    float trackTop = -1, trackBottom = -1, thumbCentre = -1;
};

TEST_F (EditorOnScreen, FaderTravelIsTheTrackAndAClickOnTheThumbLeavesTheValue)
{
    const Fader faders[] = {{"blend", "slot0_blend", 0.0f, 1.0f},
                            {"PRE", "pre_gain", -18.0f, 18.0f},
                            {"OUT", "output_gain", -18.0f, 18.0f}};
    // Scales below and above 1 are included because the track and thumb then fall on fractional
    // pixels, hence the tolerance of one pixel in the checks below.
    for (const auto s : {0.75f, 1.0f, 1.75f})
    {
        setScale (s);
        for (const auto& f : faders)
        {
            juce::Slider& slider = juce::String (f.id) == "slot0_blend" ? (juce::Slider&)root().strips[0]->blendSlider
                                   : juce::String (f.id) == "pre_gain"  ? (juce::Slider&)root().preFader->slider
                                                                        : (juce::Slider&)root().outFader->slider;
            const auto h = (float)slider.getHeight();
            const auto cx = std::round ((float)slider.getWidth() * 0.5f);
            const auto spineX = (int)std::floor (inWindow (slider, {cx, 0.0f}).x);
            // The thumb is looked for 11.5 units beside the centre line, so that the spine's own
            // dark pixels do not enter its run.
            const auto thumbX = (int)std::floor (inWindow (slider, {cx + 11.5f, 0.0f}).x);
            const auto top = inWindow (slider, {0.0f, 0.0f}).y;
            const auto bottom = inWindow (slider, {0.0f, h}).y;

            FaderOnScreen at[3];
            for (int i = 0; i < 3; ++i)
            {
                const auto proportion = 0.5f * (float)i; // 0, 50 and 100 %
                // For the gain faders the three steps are -18, 0 and 18 dB, for the blend fader 0,
                // 0.5 and 1.
                const auto v = f.lo + (f.hi - f.lo) * proportion;
                SCOPED_TRACE (juce::String (f.what) + " at " + juce::String (v) + ", scale " + juce::String (s));
                set (f.id, v);
                // The thumb centre travels from 6 units above the bottom to 6 below the top, and y
                // grows downwards, hence 1 - proportion. With a height of 234 the travel is 222
                // units, and 50 % lies at 6 + 111 = 117.
                const auto expectedThumb = inWindow (slider, {0.0f, 6.0f + (h - 12.0f) * (1.0f - proportion)}).y;
                auto& m = at[i];
                // Waits for the window to show the value.
                DesktopSession::pumpUntil (
                    [&]
                    {
                        const auto image = DesktopSession::grabWindow (*editor);
                        const auto thumb = runOf (image, thumbX, (int)top, (int)bottom + 1, dark);
                        // Centre between the outer edges: dark rows 10 to 21 cover the span 10 to
                        // 22, whose middle is 16. The measurements go into at[i] on each poll, so
                        // after a time-out the checks report the last state seen.
                        m.thumbCentre = (float)(thumb.first + thumb.second + 1) * 0.5f;
                        const auto spine = runOf (image, spineX, (int)top, (int)bottom + 1, dark);
                        m.trackTop = (float)spine.first;
                        m.trackBottom = (float)spine.second + 1.0f;
                        return std::abs (m.thumbCentre - expectedThumb) <= 1.0f;
                    },
                    3000);
                EXPECT_NEAR (m.thumbCentre, expectedThumb, 1.0f);

                // A click on the thumb leaves the value exactly as it was.
                ValueLog log (parameter (f.id));
                // Compared exactly and not with a tolerance: even a shift of one step, from taking
                // the pointer's position as the new value, has to fail.
                const auto before = value (f.id);
                DesktopInput::movePointer (onScreen (slider, {cx + 11.0f, 6.0f + (h - 12.0f) * (1.0f - proportion)}));
                DesktopInput::click();
                EXPECT_EQ (value (f.id), before);
                // Also catches a value that moved and came back, which the comparison before and
                // after would miss.
                EXPECT_TRUE (log.values.empty());
                // Away again, so that no value bubble covers the next look.
                DesktopInput::movePointer ({1500, 1100});
            }
            SCOPED_TRACE (juce::String (f.what) + ", scale " + juce::String (s));
            // At 50 % the whole spine shows: it is exactly the travel, from
            // 6 units below the fader's top to 6 above its bottom, and the
            // thumb of 100 % and of 0 % is centred on its ends.
            const auto& middle = at[1];
            EXPECT_NEAR (middle.trackTop, inWindow (slider, {0.0f, 6.0f}).y, 1.0f);
            EXPECT_NEAR (middle.trackBottom, inWindow (slider, {0.0f, h - 6.0f}).y, 1.0f);
            EXPECT_NEAR (at[2].thumbCentre, middle.trackTop, 1.0f);
            EXPECT_NEAR (at[0].thumbCentre, middle.trackBottom, 1.0f);
        }

        // The gain-reduction bar at full scale is no longer than the track.
        auto& strip = *root().strips[0];
        // 30 dB is well past the 18 dB at which the bar fills its area, so this shows whether the
        // bar stops at the end of the track. The value is stored straight into the meter's source;
        // no audio is processed.
        processor.compressors[0]->meterGrDb.store (30.0f);
        // Half way, as in the middle measurement above, the whole spine can be seen and compared
        // with the bar.
        set ("slot0_blend", 0.5f);
        const auto meterX = (int)std::floor (inWindow (strip, {(float)strip.getWidth() - 21.5f, 0.0f}).x);
        const auto spineX = (int)std::floor (
            inWindow (strip.blendSlider, {std::round ((float)strip.blendSlider.getWidth() * 0.5f), 0.0f}).x);
        std::pair<int, int> bar, spine;
        DesktopSession::pumpUntil (
            [&]
            {
                const auto image = DesktopSession::grabWindow (*editor);
                bar = runOf (image, meterX, (int)inWindow (strip, {0.0f, 70.0f}).y,
                             (int)inWindow (strip, {0.0f, 312.0f}).y,
                             [&] (juce::Colour c) { return test::near (c, p.accent, 40); });
                spine = runOf (image, spineX, (int)inWindow (strip, {0.0f, 70.0f}).y,
                               (int)inWindow (strip, {0.0f, 312.0f}).y, dark);
                // Waits for the displayed level as well as the pixels, since the level may
                // approach 30 dB over several timer ticks. The bar may be one row shorter than the
                // spine: rows 100 to 299 against 100 to 300 are accepted.
                return strip.getMeterLevel() > 18.0f && bar.second - bar.first + 1 >= spine.second - spine.first;
            },
            3000);
        SCOPED_TRACE ("meter, scale " + juce::String (s));
        EXPECT_GE (bar.first, spine.first - 1);
        EXPECT_LE (bar.second, spine.second + 1);
        EXPECT_NEAR (bar.second - bar.first, spine.second - spine.first, 2);
        // Back to no reduction, so that the next scale does not start with a full bar.
        processor.compressors[0]->meterGrDb.store (0.0f);
    }
}

TEST_F (EditorOnScreen, DoubleClickResetsWithoutAJumpAndAltClickResets)
{
    auto& slider = root().strips[1]->blendSlider;
    set ("slot1_blend", 0.3f);
    ValueLog log (parameter ("slot1_blend"));
    // A double-click well below the thumb, where a jump to the pointer
    // would land near 0 %.
    DesktopInput::movePointer (onScreen (slider, {60.0f, (float)slider.getHeight() - 20.0f}));
    DesktopInput::click();
    DesktopInput::click();
    ASSERT_TRUE (DesktopSession::pumpUntil ([&] { return value ("slot1_blend") == 1.0f; }, 3000));
    // The exact list rules out an intermediate value from the first click: a jump would put a
    // second entry in front of the 1.0.
    EXPECT_EQ (log.values, std::vector<float> ({1.0f})) << "one change, straight to the default";

    set ("pre_gain", -6.0f);
    // Also away from the thumb's place at -6 dB, so a plain click that jumped would not give
    // exactly 0.
    DesktopInput::movePointer (onScreen (root().preFader->slider, {40.0f, 100.0f}));
    // Alt has to be down before the button and stay down until its release, because the modifiers
    // are read with the click.
    DesktopInput::key ("Alt_L", true);
    DesktopInput::click();
    DesktopInput::key ("Alt_L", false);
    EXPECT_EQ (value ("pre_gain"), 0.0f);
}

// Runs each case as press, drag and release, and checks the value after the press and after the
// release. Starting from the middle of the control while the value is elsewhere shows that the
// distance moved counts, not the pointer's position.
TEST_F (EditorOnScreen, DragsMoveRelativelyAndShiftMakesThemTenTimesFiner)
{
    struct Case
    {
        const char* id;
        juce::Component* control;
        float start;
        int dy; // pointer travel in pixels, up is negative
        bool shift;
        float expected;
    };
    auto& trim = root().strips[2]->trimSlider;
    auto& blend = root().strips[3]->blendSlider;
    auto& mix = root().globalRow->items[6].slider;
    // Knobs cover their range in 160 pixels: 32 pixels are 0.2 of the mix range, so 0.5 becomes
    // 0.7, or 0.52 with Shift. For the trim, 80 pixels down are half of 36 dB, and a tenth of that
    // with Shift gives -1.8.
    const Case cases[] = {
        {"slot2_trim", &trim, 0.0f, -40, false, 9.0f}, // 40 of 160 pixels: a quarter of 36 dB
        {"slot2_trim", &trim, 0.0f, -40, true, 0.9f},    {"slot2_trim", &trim, 0.0f, 80, true, -1.8f},
        {"slot3_blend", &blend, 1.0f, 111, false, 0.5f}, // half the 222-pixel travel
        {"slot3_blend", &blend, 1.0f, 111, true, 0.95f}, {"mix", &mix, 0.5f, -32, false, 0.7f},
        {"mix", &mix, 0.5f, -32, true, 0.52f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.id) + " by " + juce::String (c.dy) + (c.shift ? " with Shift" : ""));
        set (c.id, c.start);
        auto* slider = dynamic_cast<juce::Slider*> (c.control);
        // Pressed away from the thumb: the value starts where it was.
        const auto from =
            onScreen (*slider, {(float)slider->getWidth() * 0.5f + 4.0f, (float)slider->getHeight() * 0.5f});
        DesktopInput::movePointer (from);
        // Shift goes down before the button and up after it, so the whole drag runs at the fine
        // rate.
        if (c.shift)
            DesktopInput::key ("Shift_L", true);
        DesktopInput::button (1, true);
        EXPECT_EQ (value (c.id), c.start) << "the press";
        DesktopInput::dragPointer (from, from + juce::Point<int> (0, c.dy));
        DesktopInput::button (1, false);
        if (c.shift)
            DesktopInput::key ("Shift_L", false);
        // Just over one blend step of 0.01 but far below the trim's step of 0.1, so a trim has to
        // end on exactly the right step.
        EXPECT_NEAR (value (c.id), c.expected, 0.011f);
    }
}

TEST_F (EditorOnScreen, WheelNotchesAndArrowKeysStepAndHomeResets)
{
    struct Case
    {
        const char* id;
        juce::Component* control;
        const char* input; // "up"/"down": a wheel notch; otherwise a key
        bool shift;
        float start, expected;
    };
    auto& trim = root().strips[4]->trimSlider;
    auto& out = root().outFader->slider;
    auto& blend = root().strips[4]->blendSlider;
    auto& hpf = root().globalRow->items[0].slider;
    auto& lpf = root().globalRow->items[1].slider;
    auto& atk = root().globalRow->items[2].slider;
    // 1 % of the trim's 36 dB is 0.36, which its 0.1 dB step rounds to 0.4. For the blend 1 % is
    // already one step of 0.01, so Shift makes no difference there.
    const Case cases[] = {
        // A notch is 1 % of the travel, rounded to the parameter's step; with
        // Shift one step.
        {"slot4_trim", &trim, "up", false, 0.0f, 0.4f},
        {"slot4_trim", &trim, "down", false, 0.0f, -0.4f},
        {"slot4_trim", &trim, "up", true, 0.0f, 0.1f},
        {"output_gain", &out, "up", false, 3.0f, 3.4f},
        {"output_gain", &out, "down", true, 3.0f, 2.9f},
        {"slot4_blend", &blend, "down", false, 1.0f, 0.99f},
        {"slot4_blend", &blend, "down", true, 1.0f, 0.99f},
        // On a skewed range 1 % of the travel; at its low end, where that
        // is less than a step, one step.
        {"pre_hpf", &hpf, "up", false, 20.0f, 21.0f},
        {"pre_hpf", &hpf, "up", false, 200.0f, 207.0f}, // 0.675 to 0.685 of the travel
        {"pre_hpf", &hpf, "up", true, 200.0f, 201.0f},
        {"pre_lpf", &lpf, "down", false, 20000.0f, 19550.0f},
        {"attack_mult", &atk, "up", true, 1.0f, 1.01f},
        // Keys on the focused control: the same steps.
        {"slot4_trim", &trim, "Up", false, 0.0f, 0.4f},
        {"slot4_trim", &trim, "Right", true, 0.0f, 0.1f},
        {"slot4_trim", &trim, "Down", true, 0.0f, -0.1f},
        {"slot4_trim", &trim, "Left", false, 0.0f, -0.4f},
        {"slot4_trim", &trim, "Home", false, 5.0f, 0.0f},
        {"slot4_blend", &blend, "Home", false, 0.2f, 1.0f},
        {"pre_hpf", &hpf, "Home", false, 300.0f, 20.0f},
    };
    // Consecutive clicks land 14 units apart, so that two cases never make a
    // double-click.
    int index = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.id) + " " + c.input + (c.shift ? " with Shift" : "") + " from " +
                      juce::String (c.start));
        set (c.id, c.start);
        auto* slider = dynamic_cast<juce::Slider*> (c.control);
        // Alternates by case number: even cases click at 8, odd ones at 22.
        const auto y = (index++ % 2) == 0 ? 8.0f : 22.0f;
        DesktopInput::movePointer (onScreen (*slider, {(float)slider->getWidth() * 0.5f + 4.0f, y}));
        const juce::String input (c.input);
        // The comparison is case-sensitive: "up" is a wheel notch, while "Up" is the keysym of the
        // arrow key.
        if (input != "up" && input != "down")
        {
            const auto before = value (c.id);
            DesktopInput::click(); // focuses it and leaves the value
            ASSERT_TRUE (slider->hasKeyboardFocus (false));
            ASSERT_EQ (value (c.id), before);
        }
        // Shift is pressed after the focusing click, which therefore stays a plain click, and it
        // covers just the step being tested.
        if (c.shift)
            DesktopInput::key ("Shift_L", true);
        // The wheel acts on the control under the pointer, so these cases need no click for focus
        // first.
        if (input == "up" || input == "down")
            DesktopInput::click (input == "up" ? 4 : 5);
        else
            DesktopInput::tap (c.input);
        if (c.shift)
            DesktopInput::key ("Shift_L", false);
        // One thousandth of the expected value, but at least 0.001: 0.207 around 207 Hz, so being
        // off by a single 1 Hz step fails, and 0.001 around 0.4 dB.
        EXPECT_NEAR (value (c.id), c.expected, 1.0e-3f * std::max (1.0f, std::abs (c.expected)));
    }

    // A wheel notch reaches the host as one gesture.
    set ("slot4_trim", 0.0f);
    ValueLog log (parameter ("slot4_trim"));
    DesktopInput::movePointer (onScreen (trim, {15.0f, 15.0f}));
    DesktopInput::click (4);
    // Comparing the whole list means that neither a missing end nor a second begin passes.
    EXPECT_EQ (log.gestures, std::vector<bool> ({true, false}));
}

// Opens the text field of a control by mouse, types into it and finishes with a key. Between these
// steps the field's text and the untouched parameter are checked, so a failure shows whether
// opening, typing or applying went wrong.
TEST_F (EditorOnScreen, TypedValuesApplyOnEnterAndEscapeOrNonsenseLeaveTheValue)
{
    struct Case
    {
        const char* id;
        juce::Component* control;
        bool ctrlClick; // else a right-click
        const char* typed;
        const char* finish; // "Return" or "Escape"
        float start, expected;
    };
    auto& trim = root().strips[5]->trimSlider;
    auto& blend = root().strips[5]->blendSlider;
    auto& pre = root().preFader->slider;
    auto& lpf = root().globalRow->items[5].slider;
    auto& rel = root().globalRow->items[3].slider;
    // The start values make a wrong result visible: "5 Hz" on a trim starts at 2, so accepting the
    // bare number would show 5, and "Off" starts at 8000 because its result is the top of the
    // range. 12.34 is rounded to the 0.1 dB step, 99 is limited to 18, and a blend is read in
    // percent with or without the sign.
    const Case cases[] = {
        {"slot5_trim", &trim, false, "-6 dB", "Return", 0.0f, -6.0f},
        {"slot5_trim", &trim, false, "+3", "Return", 0.0f, 3.0f},
        {"slot5_trim", &trim, true, "12.34", "Return", 0.0f, 12.3f},
        {"slot5_trim", &trim, false, "abc", "Return", 2.0f, 2.0f},
        {"slot5_trim", &trim, false, "5 Hz", "Return", 2.0f, 2.0f},
        {"slot5_trim", &trim, false, "-6", "Escape", 2.0f, 2.0f},
        {"slot5_blend", &blend, true, "50%", "Return", 1.0f, 0.5f},
        {"slot5_blend", &blend, false, "25", "Return", 1.0f, 0.25f},
        {"slot5_blend", &blend, false, "", "Return", 1.0f, 1.0f},
        {"pre_gain", &pre, false, "-18", "Return", 0.0f, -18.0f},
        {"pre_gain", &pre, false, "99", "Return", 0.0f, 18.0f},
        {"post_lpf", &lpf, false, "12.5k", "Return", 20000.0f, 12500.0f},
        {"post_lpf", &lpf, false, "8 kHz", "Return", 20000.0f, 8000.0f},
        {"post_lpf", &lpf, false, "Off", "Return", 8000.0f, 20000.0f},
        {"release_mult", &rel, false, "x2", "Return", 1.0f, 2.0f},
        {"release_mult", &rel, false, "0.5x", "Return", 1.0f, 0.5f},
        {"release_mult", &rel, false, "x", "Return", 1.0f, 1.0f},
    };
    int index = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.id) + " \"" + c.typed + "\" " + c.finish);
        set (c.id, c.start);
        // The text field and the printed value belong to ParameterSlider, not to juce::Slider, so
        // a control of another type ends the test here.
        auto* slider = dynamic_cast<ParameterSlider*> (c.control);
        ASSERT_NE (slider, nullptr);
        const auto y = (index++ % 2) == 0 ? 8.0f : 22.0f;
        DesktopInput::movePointer (onScreen (*slider, {(float)slider->getWidth() * 0.5f + 4.0f, y}));
        // Control is released before any typing; held down, it would turn the letters into
        // shortcuts.
        if (c.ctrlClick)
            DesktopInput::key ("Control_L", true);
        DesktopInput::click (c.ctrlClick ? 1 : 3);
        if (c.ctrlClick)
            DesktopInput::key ("Control_L", false);
        auto* field = slider->getTextEntry();
        ASSERT_NE (field, nullptr);
        ASSERT_TRUE (field->isShowing());
        EXPECT_TRUE (field->hasKeyboardFocus (false));
        EXPECT_EQ (field->getText(), slider->valueText()) << "it opens with the value as printed";
        EXPECT_EQ (value (c.id), c.start) << "opening it changes nothing";
        DesktopInput::tap ("BackSpace"); // the text is selected: this clears it
        DesktopInput::type (c.typed);
        // Checked before the finishing key, so that lost keystrokes are not mistaken for a parsing
        // error.
        EXPECT_EQ (field->getText(), juce::String (c.typed));
        DesktopInput::tap (c.finish);
        // The field is gone once the entry ends, so the slider is asked again; `field` must not be
        // used from here on.
        EXPECT_TRUE (DesktopSession::pumpUntil ([&] { return slider->getTextEntry() == nullptr; }, 3000));
        EXPECT_NEAR (value (c.id), c.expected, 1.0e-3f * std::max (1.0f, std::abs (c.expected)));
    }

    // A second right-click right after the first is no double-click reset.
    set ("slot5_trim", 7.0f);
    // Unlike the cases above, both clicks land on the same point, as a double-click would. The
    // value is 7 because a reset to the default 0 would then show.
    DesktopInput::movePointer (onScreen (trim, {15.0f, 15.0f}));
    DesktopInput::click (3);
    DesktopInput::tap ("Escape");
    DesktopInput::click (3);
    DesktopInput::tap ("Escape");
    EXPECT_EQ (value ("slot5_trim"), 7.0f);
    DesktopInput::movePointer ({1500, 1100});

    // The typographic signs the editor prints, put in the field as a paste
    // would.
    set ("slot5_trim", 0.0f);
    DesktopInput::movePointer (onScreen (trim, {15.0f, 15.0f}));
    DesktopInput::click (3);
    ASSERT_NE (trim.getTextEntry(), nullptr);
    // type() handles ASCII alone, so the text is set directly. If the leading sign were dropped,
    // the result would be +4.5 instead of -4.5.
    trim.getTextEntry()->setText (juce::String (juce::CharPointer_UTF8 ("\xe2\x88\x92")) + "4.5 dB");
    DesktopInput::tap ("Return");
    EXPECT_NEAR (value ("slot5_trim"), -4.5f, 1.0e-4f);
}

TEST_F (EditorOnScreen, BubbleShowsTheValueWhileHoveringAndDragging)
{
    auto& blend = root().strips[6]->blendSlider;
    auto& out = root().outFader->slider;
    auto& mult = root().globalRow->items[2].slider;
    // A value away from the default, so the bubble's text has to come from the parameter.
    set ("attack_mult", 1.25f);

    DesktopInput::movePointer (onScreen (out, {28.0f, 60.0f}));
    ASSERT_TRUE (DesktopSession::pumpUntil ([&] { return out.isBubbleShowing(); }, 3000)) << "after a short delay";
    EXPECT_EQ (out.getBubble().getText(), "0.0 dB");

    DesktopInput::movePointer (onScreen (mult, {17.0f, 17.0f}));
    ASSERT_TRUE (DesktopSession::pumpUntil ([&] { return mult.isBubbleShowing(); }, 3000));
    // Not polled: by the time the new bubble shows, the old one must already be hidden.
    EXPECT_FALSE (out.isBubbleShowing()) << "leaving a control hides its bubble";
    EXPECT_EQ (mult.getBubble().getText(), juce::String (juce::CharPointer_UTF8 ("\xc3\x97")) + "1.25");

    // While dragging: shown at once and following the value.
    const auto from = onScreen (blend, {60.0f, 100.0f});
    DesktopInput::movePointer (from);
    DesktopInput::button (1, true);
    // Checked directly after the press, without the wait that hovering needs.
    EXPECT_TRUE (blend.isBubbleShowing());
    // 111 pixels are half of the fader's 222-pixel travel, which takes the untouched 100 % down to
    // 50 %.
    DesktopInput::dragPointer (from, from + juce::Point<int> (0, 111));
    EXPECT_EQ (blend.getBubble().getText(), "50%");
    // The bubble is drawn in the palette, above the thumb.
    const auto b = editor->getLocalArea (blend.getBubble().getParentComponent(), blend.getBubble().getBounds());
    juce::Image image;
    DesktopSession::pumpUntil (
        [&]
        {
            image = DesktopSession::grabWindow (*editor);
            // The left edge at mid-height is the outline, drawn in the text colour. `image` lives
            // outside the lambda, so the pixel checks below read the same grab that ended the
            // wait.
            return test::near (image.getPixelAt (b.getX(), b.getCentreY()), p.text);
        },
        3000);
    // Smaller y is higher up: the bubble's lower edge must lie above the thumb's position at 0.5.
    // The button is still held here, which keeps the bubble showing during the checks.
    EXPECT_LT ((float)b.getBottom(),
               editor->getLocalPoint (&blend, juce::Point<float> (0.0f, blend.getPositionOfValue (0.5))).y);
    EXPECT_PIXEL (image, b.getX(), b.getCentreY(), p.text);
    EXPECT_PIXEL (image, b.getX() + 2, b.getY() + 2, p.bg);
    DesktopInput::button (1, false);
    DesktopInput::movePointer ({1500, 1100});
    EXPECT_TRUE (DesktopSession::pumpUntil ([&] { return !blend.isBubbleShowing(); }, 3000));
}

TEST_F (EditorOnScreen, TooltipsNameEachControlAndItsParameter)
{
    struct Case
    {
        juce::Component* control;
        const char* tip;
    };
    // The strips count from 0 and the printed slots from 1, so strips[6] belongs to "Slot 7".
    const Case cases[] = {
        {&root().strips[0]->blendSlider, "Blend fader: Slot 1 Blend"},
        {&root().strips[6]->trimSlider, "Trim knob: Slot 7 Trim"},
        {&root().strips[2]->enableButton, "On: Slot 3 Enable"},
        {&root().strips[2]->soloButton, "Solo: hear slot 3 alone"},
        {&root().preFader->slider, "PRE fader: Pre Gain"},
        {&root().outFader->slider, "OUT fader: Output Gain"},
        {&root().globalRow->items[0].slider, "PRE HPF knob: Pre HPF"},
        {&root().globalRow->items[7].slider, "DEHARSH knob: DeHarsh"},
    };
    // The framework shows tips only while its application is the active one,
    // as after any click into its window: here on the empty header.
    DesktopInput::movePointer (onScreen (root(), {400.0f, 20.0f}));
    DesktopInput::click();
    ASSERT_TRUE (DesktopSession::pumpUntil ([] { return juce::Process::isForegroundProcess(); }, 3000));

    auto& tips = editor->getTooltipWindow();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.tip);
        // Asks for the text directly, without hovering, so the cases do not each wait for the
        // tip's delay.
        EXPECT_EQ (tips.getTipFor (*c.control), juce::String (c.tip));
    }

    // Resting on a control shows its tip, in the palette.
    auto& fader = root().strips[0]->blendSlider;
    DesktopInput::movePointer (onScreen (fader, {70.0f, 150.0f}));
    ASSERT_TRUE (DesktopSession::pumpUntil ([&] { return tips.isVisible(); }, 5000));
    // These bounds are relative to the tip's parent and are used on the window image without
    // conversion, which requires the tooltip window to sit directly in the editor.
    const auto b = tips.getBounds();
    juce::Image image;
    DesktopSession::pumpUntil (
        [&]
        {
            image = DesktopSession::grabWindow (*editor);
            return test::near (image.getPixelAt (b.getX(), b.getCentreY()), p.text);
        },
        3000);
    EXPECT_PIXEL (image, b.getX(), b.getCentreY(), p.text);
    EXPECT_PIXEL (image, b.getX() + 2, b.getY() + 2, p.bg);
    DesktopInput::movePointer ({1500, 1100});
}

// Guards against a meter that skips repaints for small changes and so falls behind. No single tick
// here moves the bar by a whole pixel, so a repaint decided on the change since the last tick
// would never come; the difference from the painted level has to count.
TEST_F (EditorOnScreen, MeterFollowsASlowDriftWithinATickOfEachPixel)
{
    auto& strip = *root().strips[5];
    auto& meter = processor.compressors[5]->meterGrDb;
    // Starts from a settled bar, so the loop below measures the drift and not the first rise from
    // 0 dB.
    meter.store (6.0f);
    ASSERT_TRUE (DesktopSession::pumpUntil (
        [&] { return std::abs (strip.getMeterLevel() - 6.0f) < 1.0e-3f && strip.getPaintedMeterLevel() > 5.9f; },
        5000));

    // 0.1 dB/s, a tick every 33 ms: 0.0033 dB, a 25th of a pixel, per tick.
    const auto pixelsPerDb = (float)strip.getMeterArea().getHeight() / 18.0f;
    // 300 ticks add up to about 1 dB, a little over 12 pixels at the rate given above, so the bar
    // has to be repainted many times.
    for (int tick = 0; tick < 300; ++tick)
    {
        meter.store (6.0f + 0.1f * 0.033f * (float)tick);
        // Called directly so that the level takes up the stored value now, instead of whenever the
        // strip's timer next fires.
        strip.timerCallback();
        // The difference in dB is turned into pixels, because the promise is less than one pixel
        // of lag on screen. The first tick that misses it ends the test.
        const auto shown = DesktopSession::pumpUntil (
            [&] { return std::abs (strip.getPaintedMeterLevel() - strip.getMeterLevel()) * pixelsPerDb < 1.0f; }, 1000);
        ASSERT_TRUE (shown) << "tick " << tick << ": painted " << strip.getPaintedMeterLevel() << " dB, level "
                            << strip.getMeterLevel() << " dB";
    }

    // And the bar on screen ends where the level says.
    const auto meterX = (int)std::floor (editor->getLocalPoint (&strip, juce::Point<float> (88.5f, 0.0f)).x);
    // The bar grows downwards from the top of the meter area, with 18 dB filling it: a level of 6
    // dB ends a third of the way down.
    const auto expectedEnd = editor->getLocalPoint (
        &strip, juce::Point<float> (0.0f, (float)strip.getMeterArea().getY() +
                                              (float)strip.getMeterArea().getHeight() * strip.getMeterLevel() / 18.0f));
    // Last row in the accent colour; the bar's lower edge is one more, which is why 1 is added in
    // the comparisons. It stays -1 if no such row is found.
    int end = -1;
    DesktopSession::pumpUntil (
        [&]
        {
            const auto image = DesktopSession::grabWindow (*editor);
            end = runOf (image, meterX, 0, image.getHeight() - 1,
                         [&] (juce::Colour c) { return test::near (c, p.accent, 40); })
                      .second;
            return std::abs ((float)end + 1.0f - expectedEnd.y) <= 1.0f;
        },
        3000);
    EXPECT_NEAR ((float)end + 1.0f, expectedEnd.y, 1.0f);
}

TEST_F (EditorOnScreen, AboutWindowRepaintsInTheNewPaletteAfterALiveAppearanceChange)
{
    struct LightAgain
    {
        // Runs on every way out, including a failed assertion while the desktop is dark; the
        // appearance is shared by whatever test comes next.
        ~LightAgain() { DesktopSession::setDarkAppearance (false); }
    } lightAgain;

    editor->showAbout();
    // Turns null by itself when the window is deleted, which the final check relies on.
    juce::Component::SafePointer<juce::DialogWindow> window;
    ASSERT_TRUE (DesktopSession::pumpUntil (
        [&]
        {
            // The window is found by its title among all top-level windows, and searched for again
            // on each poll because it may not exist yet.
            for (int i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows(); ++i)
                if (auto* w = dynamic_cast<juce::DialogWindow*> (juce::TopLevelWindow::getTopLevelWindow (i)))
                    if (w->getName() == "About kestrune")
                        window = w;
            return window != nullptr && DesktopSession::grabWindow (*window).isValid();
        },
        5000));

    const auto shows = [&] (const ui::Palette& palette)
    {
        const auto image = DesktopSession::grabWindow (*window);
        // All three points must match in one grab, so a window that is only partly repainted does
        // not pass.
        return image.isValid() && test::near (image.getPixelAt (5, 5), palette.bg) &&
               test::near (image.getPixelAt (190, 54), palette.text) &&
               test::near (image.getPixelAt (30, 100), palette.bg); // inside the check button
    };
    // Confirms the light state first, so that the dark pixels later can only come from the change.
    ASSERT_TRUE (DesktopSession::pumpUntil ([&] { return shows (ui::kLight); }, 5000));

    // Nothing but the appearance changes: no hover, no click.
    ASSERT_TRUE (DesktopSession::setDarkAppearance (true));
    EXPECT_TRUE (DesktopSession::pumpUntil ([&] { return shows (ui::kDark); }, 5000));
    // The window's own background colour is checked besides the pixels, since it is a separate
    // setting from what the content paints.
    EXPECT_EQ (window->getBackgroundColour(), ui::kDark.bg);

    ASSERT_TRUE (DesktopSession::setDarkAppearance (false));
    EXPECT_TRUE (DesktopSession::pumpUntil ([&] { return shows (ui::kLight); }, 5000));

    window->closeButtonPressed();
    // The deletion may come after the close call returns, so messages are dispatched until the
    // pointer is null.
    EXPECT_TRUE (DesktopSession::pumpUntil ([&] { return window == nullptr; }, 3000));
}

} // namespace
} // namespace kestrune
