/*
 * Tests the global row by itself, without an editor around it. Values set on the processor's
 * parameters come out as the row's texts, and a double click on a knob goes the other way. For the
 * deharsh levels, a test stores peaks in the processor's meters and calls the row's timerCallback
 * by hand; only then do the level getters and the drawn arcs reflect them. Ticking by hand lets
 * the decay be checked step by step.
 */
#include "editor/GlobalRow.h"
#include "DesktopSession.h"
#include "core/ProcessorMeters.h"
#include "editor/KestruneLNF.h"
#include "editor/Palette.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kestrune
{
namespace
{

using Kind = GlobalRow::ValueKind;

struct RowFixture : ::testing::Test
{
    RowFixture()
    {
        row.setLookAndFeel (&lnf);
        row.setBounds (0, 0, 884, 78);
    }
    // Detaches the look-and-feel while both objects are still alive; a component must not keep one
    // that is gone.
    ~RowFixture() override { row.setLookAndFeel (nullptr); }

    void setParameter (const juce::String& id, float value)
    {
        auto* parameter = processor.apvts.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    // The row is built from the meters and the parameters, so it is declared after them and
    // destroyed before them.
    KestruneProcessor processor;
    ProcessorMeters meters{processor};
    KestruneLNF lnf;
    GlobalRow row{meters, processor.apvts};
    const ui::Palette& p = ui::kLight;
};

TEST_F (RowFixture, ValueTextsThroughTheRealParameters)
{
    const juce::String times (juce::CharPointer_UTF8 ("\xc3\x97"));
    struct Case
    {
        const char* id;
        int column;
        float value;
        juce::String text;
    };
    // Off belongs to one end of each filter: the bottom for the high-pass, the top for the
    // low-pass. 19990 Hz is still below the Off threshold, so it is rounded to one decimal of a
    // kHz and loses the trailing zero.
    const Case cases[] = {
        {"pre_hpf", 0, 20.0f, "Off"},
        {"pre_hpf", 0, 21.0f, "21 Hz"},
        {"post_hpf", 4, 120.0f, "120 Hz"},
        {"post_hpf", 4, 500.0f, "500 Hz"},
        {"pre_lpf", 1, 20000.0f, "Off"},
        {"post_lpf", 5, 19990.0f, "20 kHz"},
        {"post_lpf", 5, 12500.0f, "12.5 kHz"},
        {"pre_lpf", 1, 2000.0f, "2 kHz"},
        {"pre_lpf", 1, 2500.0f, "2.5 kHz"},
        {"attack_mult", 2, 1.0f, times + "1.00"},
        {"release_mult", 3, 0.25f, times + "0.25"},
        {"attack_mult", 2, 4.0f, times + "4.00"},
        {"mix", 6, 0.5f, "50%"},
        {"deharsh", 7, 0.0f, "0%"},
        {"mix", 6, 1.0f, "100%"},
    };
    for (const auto& c : cases)
    {
        setParameter (c.id, c.value);
        EXPECT_EQ (row.itemValueText (c.column), c.text) << c.id << " at " << c.value;
    }

    // The low-pass reads Off from 5 Hz below the top of its range.
    EXPECT_EQ (GlobalRow::valueText (Kind::frequency, 19995.0, 2000.0, 20000.0), "Off");
    EXPECT_EQ (GlobalRow::valueText (Kind::frequency, 19994.0, 2000.0, 20000.0), "20 kHz");
    EXPECT_EQ (GlobalRow::valueText (Kind::frequency, 20.5, 20.0, 500.0), "Off");
    // The unit is chosen before rounding: 999.6 is below 1000, so it stays in Hz although it
    // rounds to 1000.
    EXPECT_EQ (GlobalRow::valueText (Kind::frequency, 999.6, 20.0, 1000.0), "1000 Hz");
}

TEST_F (RowFixture, CaptionsAndDoubleClickDefaults)
{
    const char* captions[] = {"PRE HPF", "PRE LPF", "ATK", "REL", "POST HPF", "POST LPF", "MIX", "DEHARSH"};
    const char* ids[] = {"pre_hpf", "pre_lpf", "attack_mult", "release_mult", "post_hpf", "post_lpf", "mix", "deharsh"};
    for (size_t i = 0; i < 8; ++i)
    {
        EXPECT_EQ (row.items[i].label, captions[i]);
        auto* parameter = processor.apvts.getParameter (ids[i]);
        const auto defaultValue = parameter->convertFrom0to1 (parameter->getDefaultValue());
        // Moves the parameter away from its default, to 0.1 when the default lies in the upper
        // half of the range and to 0.9 otherwise, so that the double click has something to undo.
        parameter->setValueNotifyingHost (
            defaultValue > 0.5f * (parameter->getNormalisableRange().start + parameter->getNormalisableRange().end)
                ? 0.1f
                : 0.9f);
        ASSERT_NE (processor.apvts.getRawParameterValue (ids[i])->load(), defaultValue) << ids[i];

        auto& slider = row.items[i].slider;
        slider.mouseDoubleClick (test::mouseEvent (slider, slider.getLocalBounds().getCentre().toFloat(), 2));
        EXPECT_FLOAT_EQ (processor.apvts.getRawParameterValue (ids[i])->load(), defaultValue) << ids[i];
    }
}

TEST (GlobalRowArcs, SweepFromTheStartOfTheKnobsTravel)
{
    const auto pi = juce::MathConstants<float>::pi;
    // 12 dB fills the travel of 1.5 pi. 0.05 dB would give 0.05 / 12 * 1.5 pi, about 0.02 radians,
    // which the minimum of 0.06 replaces; 6 dB gives half the travel, and 20 dB is held at the
    // end.
    EXPECT_FLOAT_EQ (GlobalRow::arcEndAngle (0.05f), 1.25f * pi + 0.06f); // the minimum stub
    EXPECT_FLOAT_EQ (GlobalRow::arcEndAngle (6.0f), 1.25f * pi + 0.75f * pi);
    EXPECT_FLOAT_EQ (GlobalRow::arcEndAngle (12.0f), 2.75f * pi);
    EXPECT_FLOAT_EQ (GlobalRow::arcEndAngle (20.0f), 2.75f * pi);
}

TEST_F (RowFixture, DeharshPeaksAreTakenShownAndFall)
{
    processor.deharshMeter[1].store (10.0f);
    processor.deharshMeter[0].store (0.015f);
    row.timerCallback();
    EXPECT_EQ (processor.deharshMeter[1].load(), 0.0f); // taken and cleared
    EXPECT_FLOAT_EQ (row.getDeharshLevel (1), 10.0f);
    EXPECT_EQ (row.getDeharshLevel (0), 0.0f); // below the floor
    row.timerCallback();
    // Without a new peak a level falls to 0.8 of itself per tick: 10, 8, 6.4. The 7.0 stored next
    // beats the decayed 5.12 and is shown at once.
    EXPECT_FLOAT_EQ (row.getDeharshLevel (1), 8.0f);
    row.timerCallback();
    EXPECT_FLOAT_EQ (row.getDeharshLevel (1), 6.4f);
    processor.deharshMeter[1].store (7.0f);
    row.timerCallback();
    EXPECT_FLOAT_EQ (row.getDeharshLevel (1), 7.0f);
}

TEST_F (RowFixture, ArcsAreDrawnAroundTheDeharshKnob)
{
    const auto knob = row.items[7].slider.getBounds().toFloat();
    const auto centre = knob.getCentre();
    const auto pi = juce::MathConstants<float>::pi;
    // Angles run clockwise from twelve o'clock, hence sin for x and minus cos for y: 0.5 pi is
    // three o'clock.
    const auto at = [&] (const juce::Image& image, float radius, float angle)
    {
        return image.getPixelAt ((int)std::floor (centre.x + radius * std::sin (angle)),
                                 (int)std::floor (centre.y - radius * std::cos (angle)));
    };
    const auto accentish = [&] (juce::Colour c, float alpha)
    { return test::near (c, test::blend (p.bg, p.accent, alpha), 40); };

    // Half the travel is 1.25 pi + 0.75 pi = 2 pi, which keeps the pointer away from the angles
    // probed below.
    setParameter ("deharsh", 0.5f); // the pointer points straight up
    // Nothing without activity.
    auto image = test::render (row, p.bg);
    EXPECT_FALSE (accentish (at (image, 12.0f, 0.5f * pi), 1.0f));

    // 20 dB on band 1 sweeps the whole travel on the outer radius (r - 4 = 12);
    // 0.05 dB on band 0 is a 0.06-radian stub on the inner one (r - 8 = 8).
    processor.deharshMeter[1].store (20.0f);
    processor.deharshMeter[0].store (0.05f);
    row.timerCallback();
    image = test::render (row, p.bg);
    for (const auto angle : {1.35f * pi, 1.7f * pi, 2.3f * pi, 2.7f * pi})
        EXPECT_TRUE (accentish (at (image, 12.0f, angle), 1.0f)) << angle;
    EXPECT_FALSE (accentish (at (image, 12.0f, 1.0f * pi), 1.0f)); // the gap at the bottom
    // The stub is half a pixel long: a faint orange tint, nothing further on.
    const auto stub = at (image, 8.0f, 1.25f * pi + 0.03f);
    EXPECT_FALSE (test::near (stub, p.bg, 6));
    EXPECT_GT (stub.getRed(), stub.getBlue());
    // 0.4 radians is well past the stub's end at 0.06.
    EXPECT_TRUE (test::near (at (image, 8.0f, 1.25f * pi + 0.4f), p.bg, 2));
}

} // namespace
} // namespace kestrune
