/*
 * Drives seven channel strips against a real processor without playing audio, and checks their
 * levels, active state and painted pixels. A test writes a parameter, a solo flag or a gain
 * reduction into the processor, steps the strip's timer callback by hand, then reads the strip's
 * getters or renders it to an image. Levels and the active state are checked only after such a
 * step, while the blend and trim sliders follow their parameters without one. Chip clicks also
 * need the message loop to run. Expected colours come from the light palette, so the strips must
 * be painting in the light look.
 */
#include "editor/ChannelStrip.h"
#include "DesktopSession.h"
#include "core/ProcessorMeters.h"
#include "editor/KestruneLNF.h"
#include "editor/Palette.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>

namespace kestrune
{
namespace
{

using test::blend;

// Seven strips as the root panel lays them out, with the system's look.
struct StripsFixture : ::testing::Test
{
    StripsFixture()
    {
        for (int slot = 0; slot < 7; ++slot)
        {
            strips[(size_t)slot] = std::make_unique<ChannelStrip> (meters, processor.apvts, slot);
            strips[(size_t)slot]->setLookAndFeel (&lnf);
            strips[(size_t)slot]->setBounds (0, 0, 110, 418);
        }
    }
    ~StripsFixture() override
    {
        // The strips hold the look by reference only, so it is detached before either is
        // destroyed.
        for (auto& s : strips)
            s->setLookAndFeel (nullptr);
    }

    void tickAll()
    {
        // Calling the callback directly makes the number of smoothing steps exact, which waiting
        // for real timers would not.
        for (auto& s : strips)
            s->timerCallback();
    }

    void setParameter (const juce::String& id, float value)
    {
        // The id must name an existing parameter, because the lookup returns null otherwise.
        // Callers pass plain units such as -7.5, and the conversion is needed because the setter
        // takes a normalised 0 to 1 value.
        auto* parameter = processor.apvts.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    float parameter (const juce::String& id) { return processor.apvts.getRawParameterValue (id)->load(); }

    // Stands in for the compressor's own metering. The amount is a positive number of dB, and
    // since no test renders audio it stays in place until the next call.
    void setGainReduction (int slot, float db) { processor.compressors[(size_t)slot]->meterGrDb.store (db); }

    void doubleClick (juce::Component& c)
    {
        // Invokes the handler directly, so the reset happens before this returns and no message
        // loop is needed.
        c.mouseDoubleClick (test::mouseEvent (c, c.getLocalBounds().getCentre().toFloat(), 2));
    }

    // Declaration order matters: members are destroyed in reverse, so the strips go before the
    // look, the meters and the processor they were built with.
    KestruneProcessor processor;
    ProcessorMeters meters{processor};
    KestruneLNF lnf;
    std::array<std::unique_ptr<ChannelStrip>, 7> strips;
    const ui::Palette& p = ui::kLight;
};

TEST_F (StripsFixture, SlotNumbersAndReadoutText)
{
    EXPECT_EQ (ChannelStrip::slotNumberText (0), "01");
    EXPECT_EQ (ChannelStrip::slotNumberText (6), "07");
    // The three bytes are the UTF-8 form of the true minus sign U+2212, not an ASCII hyphen. A
    // positive reduction of 3.2 therefore reads as a negative gain change.
    EXPECT_EQ (ChannelStrip::readoutText (3.2f), juce::String (juce::CharPointer_UTF8 ("\xe2\x88\x92")) + "3.2");
    EXPECT_EQ (ChannelStrip::readoutText (24.0f), juce::String (juce::CharPointer_UTF8 ("\xe2\x88\x92")) + "24.0");
}

TEST_F (StripsFixture, ReadoutHoldsPeaksAndMeterSmoothsTowardsTheTarget)
{
    auto& strip = *strips[3];
    setGainReduction (3, 10.0f);
    strip.timerCallback();
    EXPECT_FLOAT_EQ (strip.getReadoutLevel(), 10.0f); // instant rise
    EXPECT_FLOAT_EQ (strip.getMeterLevel(), 3.5f);    // 35 % of the way
    strip.timerCallback();
    // The second step covers 35 % of the remaining 6.5 dB: 3.5 + 2.275 = 5.775.
    EXPECT_NEAR (strip.getMeterLevel(), 3.5f + 6.5f * 0.35f, 1.0e-5f);

    setGainReduction (3, 0.0f);
    strip.timerCallback();
    EXPECT_NEAR (strip.getReadoutLevel(), 9.4f, 1.0e-5f); // falls 6 % of the distance per tick
    strip.timerCallback();
    EXPECT_NEAR (strip.getReadoutLevel(), 9.4f * 0.94f, 1.0e-5f);

    // Exact zero needs the floors: decay alone would leave the readout near 8.836 * 0.94^200,
    // about 0.00004 dB, which is small but not zero.
    for (int i = 0; i < 200; ++i)
        strip.timerCallback();
    EXPECT_EQ (strip.getReadoutLevel(), 0.0f);
    EXPECT_EQ (strip.getMeterLevel(), 0.0f);

    // Below the floors: a steady 0.04 dB shows neither a number nor a bar;
    // each step from zero lands under the meter's 0.02 floor.
    setGainReduction (3, 0.04f);
    for (int i = 0; i < 60; ++i)
        strip.timerCallback();
    EXPECT_EQ (strip.getReadoutLevel(), 0.0f);
    EXPECT_EQ (strip.getMeterLevel(), 0.0f);

    // 0.1 dB shows at once and the bar settles at 0.1 dB.
    setGainReduction (3, 0.1f);
    strip.timerCallback();
    EXPECT_FLOAT_EQ (strip.getReadoutLevel(), 0.1f);
    for (int i = 0; i < 60; ++i)
        strip.timerCallback();
    EXPECT_NEAR (strip.getMeterLevel(), 0.1f, 1.0e-4f);
}

TEST_F (StripsFixture, MeterBarAndReadoutAsDrawn)
{
    auto& strip = *strips[0];
    const auto meter = strip.getMeterArea();
    // Scans the readout's corner of the strip for the accent colour. The wide tolerance of 40
    // accepts the blended edges of antialiased digits.
    const auto readoutInk = [&] (const juce::Image& image)
    {
        for (int y = 9; y < 22; ++y)
            for (int x = 55; x < 100; ++x)
                if (test::near (image.getPixelAt (x, y), p.accent, 40))
                    return true;
        return false;
    };

    setGainReduction (0, 0.04f);
    for (int i = 0; i < 60; ++i)
        strip.timerCallback();
    auto image = test::render (strip, p.bg);
    EXPECT_PIXEL (image, meter.getX() + 1, meter.getY() + 2, blend (p.bg, p.hairline)); // the track only
    // The track starts one pixel inside the meter area while the bar covers the first column too,
    // so this column tells an empty meter from a filled one.
    EXPECT_PIXEL (image, meter.getX(), meter.getY() + 2, p.bg);
    EXPECT_FALSE (readoutInk (image));

    setGainReduction (0, 24.0f);
    for (int i = 0; i < 60; ++i)
        strip.timerCallback();
    image = test::render (strip, p.bg);
    for (const auto y : {meter.getY(), meter.getCentreY(), meter.getBottom() - 1})
        EXPECT_PIXEL (image, meter.getX(), y, p.accent);
    EXPECT_TRUE (readoutInk (image));

    // 9 dB fills the top half and leaves the track below.
    setGainReduction (0, 9.0f);
    for (int i = 0; i < 200; ++i)
        strip.timerCallback();
    image = test::render (strip, p.bg);
    // Sampling 2 pixels either side of the middle leaves room for rounding of the bar's end.
    EXPECT_PIXEL (image, meter.getX(), meter.getY() + meter.getHeight() / 2 - 2, p.accent);
    EXPECT_PIXEL (image, meter.getX(), meter.getY() + meter.getHeight() / 2 + 2, p.bg);
    EXPECT_PIXEL (image, meter.getX() + 1, meter.getY() + meter.getHeight() / 2 + 2, blend (p.bg, p.hairline));
}

TEST_F (StripsFixture, SoloSilencesEveryOtherStripAndDimsIt)
{
    tickAll();
    for (auto& s : strips)
        EXPECT_TRUE (s->isActive());

    // Solo is a flag on the processor rather than a parameter, so it is stored directly. Slot
    // indices count from zero here, in the parameter ids and in the strips array alike.
    processor.solo[2].store (true);
    tickAll();
    for (int slot = 0; slot < 7; ++slot)
    {
        EXPECT_EQ (strips[(size_t)slot]->isActive(), slot == 2) << slot;
        EXPECT_EQ ((bool)strips[(size_t)slot]->blendSlider.getProperties()["dim"], slot != 2);
        EXPECT_EQ ((bool)strips[(size_t)slot]->trimSlider.getProperties()["dim"], slot != 2);
    }

    // A soloed slot that is switched off is silent too, and still mutes the rest.
    setParameter ("slot2_enabled", 0.0f);
    tickAll();
    for (auto& s : strips)
        EXPECT_FALSE (s->isActive());

    // With no solo left, only the enabled switch decides, so slot 2 alone stays inactive.
    processor.solo[2].store (false);
    tickAll();
    for (int slot = 0; slot < 7; ++slot)
        EXPECT_EQ (strips[(size_t)slot]->isActive(), slot != 2);

    // An inactive strip drops its meter to zero.
    setGainReduction (2, 12.0f);
    for (int i = 0; i < 5; ++i)
        tickAll();
    // Five steps towards 12 dB would have reached about 10.6, so zero shows that an inactive strip
    // ignores the compressor's value.
    EXPECT_EQ (strips[2]->getMeterLevel(), 0.0f);
}

TEST_F (StripsFixture, ChipsShowOnOffAndSolo)
{
    auto& strip = *strips[1];
    const auto on = strip.enableButton.getBounds();
    const auto solo = strip.soloButton.getBounds();

    strip.timerCallback();
    auto image = test::render (strip, p.bg);
    // Two pixels in from the corner lies inside the chip's one-pixel outline, so this point shows
    // the fill; the chip's first column shows the outline.
    EXPECT_PIXEL (image, on.getX() + 2, on.getY() + 2, p.text);   // solid
    EXPECT_PIXEL (image, solo.getX() + 2, solo.getY() + 2, p.bg); // outline
    EXPECT_PIXEL (image, solo.getX(), solo.getY() + 2, p.text);

    // The solo chip writes the processor's flag through its click.
    strip.soloButton.triggerClick();
    // triggerClick posts its click as a message, so the flag changes only once the loop is pumped.
    ASSERT_TRUE (test::DesktopSession::pumpUntil ([&] { return processor.solo[1].load(); }, 2000));
    setParameter ("slot1_enabled", 0.0f);
    strip.timerCallback();
    image = test::render (strip, p.bg);
    EXPECT_PIXEL (image, on.getX() + 2, on.getY() + 2, p.bg); // struck
    EXPECT_PIXEL (image, on.getX(), on.getY() + 2, blend (p.bg, p.line));
    // Switching the slot off leaves its solo chip lit, as the two states are independent.
    EXPECT_PIXEL (image, solo.getX() + 2, solo.getY() + 2, p.accent); // accentSolid

    strip.soloButton.triggerClick();
    ASSERT_TRUE (test::DesktopSession::pumpUntil ([&] { return !processor.solo[1].load(); }, 2000));
}

TEST_F (StripsFixture, InactiveStripShowsTheContourPatternInsteadOfTheMeter)
{
    auto& strip = *strips[4];
    setParameter ("slot4_enabled", 0.0f);
    strip.timerCallback();
    const auto image = test::render (strip, p.bg);
    const auto fader = strip.getFaderArea();
    // Counts every pixel that differs from the background instead of testing fixed points, because
    // the rings' positions depend on the slot.
    int marked = 0;
    for (int y = fader.getY(); y < fader.getBottom(); ++y)
        for (int x = fader.getX(); x < fader.getX() + 8; ++x) // left of the thumb and the spine
            marked += image.getPixelAt (x, y) != p.bg ? 1 : 0;
    EXPECT_GT (marked, 20);
    // Nothing outside the fader area: the pattern is clipped to it.
    for (int y = fader.getY(); y < fader.getBottom(); y += 3)
        EXPECT_PIXEL (image, fader.getX() - 2, y, p.bg);

    // The pattern is the slot's own: another slot draws other rings.
    auto& other = *strips[5];
    setParameter ("slot5_enabled", 0.0f);
    other.timerCallback();
    const auto otherImage = test::render (other, p.bg);
    int differing = 0;
    // Both strips have the same bounds, so slot 4's fader area can index both images pixel for
    // pixel.
    for (int y = fader.getY(); y < fader.getBottom(); ++y)
        for (int x = fader.getX(); x < fader.getX() + 8; ++x)
            differing += image.getPixelAt (x, y) != otherImage.getPixelAt (x, y) ? 1 : 0;
    EXPECT_GT (differing, 10);
}

TEST_F (StripsFixture, DoubleClickResetsBlendAndTrimThroughTheAttachments)
{
    auto& strip = *strips[6];
    setParameter ("slot6_blend", 0.3f);
    setParameter ("slot6_trim", -7.5f);
    // Reading the sliders straight after the writes, with no tick or message loop, relies on the
    // attachments updating them synchronously on this thread.
    EXPECT_NEAR (strip.blendSlider.getValue(), 0.3, 1.0e-6);
    EXPECT_NEAR (strip.trimSlider.getValue(), -7.5, 1.0e-5);

    doubleClick (strip.blendSlider);
    doubleClick (strip.trimSlider);
    EXPECT_FLOAT_EQ (parameter ("slot6_blend"), 1.0f);
    EXPECT_FLOAT_EQ (parameter ("slot6_trim"), 0.0f);
    // JUCE measures rotary angles clockwise from the top, so 1.25 pi to 2.75 pi is a 270 degree
    // sweep whose midpoint, 2 pi, points straight up.
    EXPECT_FLOAT_EQ (strip.trimSlider.getRotaryParameters().startAngleRadians, 1.25f * juce::MathConstants<float>::pi);
    EXPECT_FLOAT_EQ (strip.trimSlider.getRotaryParameters().endAngleRadians, 2.75f * juce::MathConstants<float>::pi);
}

} // namespace
} // namespace kestrune
