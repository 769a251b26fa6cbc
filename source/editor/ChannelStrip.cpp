/*
 * Binds one slot's controls to its parameters and shows how much gain reduction it applies. A 33
 * ms tick reads the audible state and the reduction from the shared Meters, smooths them into two
 * levels and requests repaints. resized() sets the rectangles that both the tick and paint() rely
 * on. paint() in turn records the bar length it drew, which the tick compares with the current one
 * to decide whether the bar needs repainting.
 */
#include "editor/ChannelStrip.h"

#include "core/AudibleSlot.h"
#include "editor/Drawing.h"
#include "editor/Palette.h"
#include "editor/Typography.h"
#include "models/ModelTable.h"

#include <cmath>

namespace kestrune
{
namespace
{

constexpr int kTickMs = 33;
constexpr float kPi = juce::MathConstants<float>::pi;
// The reduction that fills the whole bar: 9 dB fills half of it, and anything above 18 dB is
// clamped.
constexpr float kMeterFullScaleDb = 18.0f;

// Slot 2 with "trim" looks up "slot2_trim", the index counting from zero. The parameter must
// exist, because the result is a reference.
juce::RangedAudioParameter& slotParameter (juce::AudioProcessorValueTreeState& parameters, int slot, const char* suffix)
{
    auto* parameter = parameters.getParameter ("slot" + juce::String (slot) + "_" + suffix);
    jassert (parameter != nullptr);
    return *parameter;
}

} // namespace

ChannelStrip::ChannelStrip (Meters& slotMeters, juce::AudioProcessorValueTreeState& parameters, int slotIndex) :
    meters (slotMeters), slot (slotIndex)
{
    blendSlider.setSliderStyle (juce::Slider::LinearVertical);
    blendSlider.setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
    blendSlider.setDoubleClickReturnValue (true, 1.0);
    // The percentage is painted by the strip and not by the slider, so a value change has to
    // repaint the strip.
    blendSlider.onValueChange = [this] { repaint(); };
    blendSlider.unit = ValueParser::Unit::percent;
    blendSlider.formatValue = [] (double v) { return juce::String (juce::roundToInt (v * 100.0)) + "%"; };
    // The attachment refers to the slider, so the class declares it after the slider and it is
    // destroyed first.
    blendAttachment =
        std::make_unique<juce::SliderParameterAttachment> (slotParameter (parameters, slot, "blend"), blendSlider);

    trimSlider.setSliderStyle (juce::Slider::RotaryVerticalDrag);
    trimSlider.setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
    // Angles run clockwise from twelve o'clock: the knob sweeps 270 degrees and leaves its gap at
    // the bottom.
    trimSlider.setRotaryParameters (1.25f * kPi, 2.75f * kPi, true);
    trimSlider.setMouseDragSensitivity (160);
    trimSlider.setDoubleClickReturnValue (true, 0.0);
    trimSlider.onValueChange = [this] { repaint(); };
    trimSlider.unit = ValueParser::Unit::decibel;
    trimSlider.formatValue = [] (double v) { return ui::fmtDb ((float)v) + " dB"; };
    trimAttachment =
        std::make_unique<juce::SliderParameterAttachment> (slotParameter (parameters, slot, "trim"), trimSlider);
    enableAttachment =
        std::make_unique<juce::ButtonParameterAttachment> (slotParameter (parameters, slot, "enabled"), enableButton);

    const auto name = [&] (const char* suffix) { return slotParameter (parameters, slot, suffix).getName (64); };
    blendSlider.setTooltip ("Blend fader: " + name ("blend"));
    trimSlider.setTooltip ("Trim knob: " + name ("trim"));
    enableButton.setTooltip ("On: " + name ("enabled"));
    soloButton.setTooltip ("Solo: hear slot " + juce::String (slot + 1) + " alone");

    soloButton.getProperties().set ("solo", true);
    // Solo has no parameter attachment. Its state lives in Meters, so a new strip reads it here
    // and a click writes it back.
    soloButton.setToggleState (meters.isSoloed (slot), juce::dontSendNotification);
    soloButton.onClick = [this] { meters.setSoloed (slot, soloButton.getToggleState()); };

    addAndMakeVisible (enableButton);
    addAndMakeVisible (soloButton);
    addAndMakeVisible (blendSlider);
    addAndMakeVisible (trimSlider);

    // The stored state is the opposite of the real one, so the first tick
    // applies it: it sets the "dim" properties and repaints.
    active = !isAudible();
    // The tick reads the On button, so this must follow enableAttachment, which copies the
    // parameter's value into the button.
    timerCallback();

    startTimer (kTickMs);
}

ChannelStrip::~ChannelStrip()
{
    // Ends the ticks before the members they use are destroyed; the Timer base goes only after
    // them.
    stopTimer();
}

juce::String ChannelStrip::slotNumberText (int slotIndex)
{
    return juce::String (slotIndex + 1).paddedLeft ('0', 2);
}

// The level is a positive amount of reduction, so the minus is a fixed prefix: 3.24 reads as minus
// 3.2.
juce::String ChannelStrip::readoutText (float level)
{
    return ui::kMinus + juce::String (level, 1);
}

// Solo is read from Meters each time, so a solo set on another strip reaches this one at its next
// tick.
bool ChannelStrip::isAudible() const
{
    return AudibleSlot::isAudible (enableButton.getToggleState(), meters.isSoloed (slot), meters.anySoloed());
}

void ChannelStrip::timerCallback()
{
    const auto audible = isAudible();
    if (audible != active)
    {
        active = audible;
        blendSlider.getProperties().set ("dim", !active);
        trimSlider.getProperties().set ("dim", !active);
        repaint();
    }

    // An inaudible slot aims for zero, so its levels decay instead of freezing at their last
    // values.
    const auto target = active ? meters.gainReductionDb (slot) : 0.0f;

    const auto oldReadout = readoutLevel;
    // The bar closes 35% of the gap per tick in both directions: from 0 towards 10 dB it goes to
    // 3.5, then 5.775.
    meterLevel += (target - meterLevel) * 0.35f;
    // The readout jumps up to a new peak at once but falls by only 6% of the gap per tick: from 10
    // towards 0 it goes to 9.4, then 8.836.
    readoutLevel = readoutLevel < target ? target : readoutLevel + (target - readoutLevel) * 0.06f;
    if (meterLevel < 0.02f)
        meterLevel = 0.0f;
    if (readoutLevel < 0.05f)
        readoutLevel = 0.0f;

    // Against what the screen shows, not the last tick: a drift too slow to
    // move between two ticks still reaches the next pixel.
    if (active && barExtent (meterLevel) != paintedBar)
        repaint (meterArea);
    // Compares the levels in the tenths that the text shows: 3.26 to 3.24 repaints (33 against
    // 32), 3.24 to 3.21 does not.
    if (juce::roundToInt (oldReadout * 10.0f) != juce::roundToInt (readoutLevel * 10.0f))
        repaint (readoutArea);
}

// A 200-pixel meter at 9 dB and scale 2 gives 200 * 0.5 * 2 * 16 = 3200.
int ChannelStrip::barExtent (float level) const
{
    const auto f = juce::jlimit (0.0f, 1.0f, level / kMeterFullScaleDb);
    // Must keep the same threshold as paint(), or -1 would no longer mean that no bar is drawn.
    // Written as a negation, the test also catches NaN.
    if (!(f > 0.005f))
        return -1;
    const auto scale = juce::Component::getApproximateScaleFactorForComponent (this);
    return juce::roundToInt ((float)meterArea.getHeight() * f * scale * 16.0f);
}

void ChannelStrip::resized()
{
    const auto w = getWidth();
    const auto h = getHeight();
    readoutArea = {w / 2, 9, w / 2 - 10, 13};
    enableButton.setBounds (10, 48, w - 64, 18);
    soloButton.setBounds (w - 50, 48, 40, 18);
    // Only the fader absorbs a change of height: at h = 400 it spans 76 to 292. paint() places the
    // texts below it with its own offsets from h, so change them together.
    faderArea = {10, 76, w - 20, h - 184};
    blendSlider.setBounds (faderArea);
    // The meter lies within the fader's bounds, so the slider, being a child, is painted over it.
    meterArea = {w - 23, faderArea.getY() + 6, 3, faderArea.getHeight() - 12};
    trimSlider.setBounds ((w - 30) / 2, h - 64, 30, 30);
    rebuildContours();
}

void ChannelStrip::rebuildContours()
{
    contourRings.clear();
    contourAccents.clear();

    // The seed depends only on the slot, so a resize rebuilds the same pattern at the new size
    // while each slot keeps its own.
    juce::Random random (slot * 131 + 7);
    float phase[6], amplitude[6];
    for (int m = 0; m < 6; ++m)
    {
        phase[m] = 2.0f * kPi * random.nextFloat();
        amplitude[m] = 0.05f + 0.09f * random.nextFloat();
    }

    const auto centre = faderArea.toFloat().getCentre();
    const auto fw = (float)faderArea.getWidth();
    const auto fh = (float)faderArea.getHeight();

    // Thirteen wobbly rings: r(θ) scaled by 1 + Σ a_m sin (mθ + φ_m + 0.11 r).
    for (int r = 1; r <= 13; ++r)
    {
        // Rings 4, 8 and 12 go to the accent path, which paint() strokes with more opacity.
        auto& path = r % 4 == 0 ? contourAccents : contourRings;
        const auto t = 0.11f * (float)r;
        for (int k = 0; k <= 72; ++k)
        {
            const auto theta = (float)k / 72.0f * 2.0f * kPi;
            auto wobble = 1.0f;
            for (int m = 0; m < 6; ++m)
                wobble += amplitude[m] * std::sin ((float)(m + 1) * theta + phase[m] + t);
            // Ring 13 has a mean radius of 0.57 of the width, more than half, so the outer rings
            // leave faderArea and paint() has to clip them.
            const auto x = centre.x + 0.044f * (float)r * fw * wobble * std::cos (theta);
            const auto y = centre.y + 0.04f * (float)r * fh * wobble * std::sin (theta);
            if (k == 0)
                path.startNewSubPath (x, y);
            else
                path.lineTo (x, y);
        }
        path.closeSubPath();
    }
}

void ChannelStrip::paint (juce::Graphics& g)
{
    const auto& p = ui::currentPalette();
    const auto w = getWidth();
    const auto h = getHeight();

    g.setColour (p.text3);
    g.setFont (ui::textFont (10.5f, "Regular"));
    g.drawText (slotNumberText (slot), juce::Rectangle<float> (10.0f, 9.0f, 30.0f, 13.0f),
                juce::Justification::centredLeft, true);

    if (readoutLevel >= 0.1f)
    {
        g.setColour (p.accent);
        g.setFont (ui::textFont (10.5f, "Medium"));
        g.drawText (readoutText (readoutLevel), readoutArea, juce::Justification::centredRight, true);
    }

    // Half of ascent minus descent centres the line on y = 32: with ascent 11 and descent 3 the
    // baseline is 36 and the text spans 25 to 39.
    const auto font = ui::wideFont (12.0f);
    ui::drawTextAt (g, juce::String (ModelTable::entry (slot).identity.name).toUpperCase(), font, 10.0f,
                    32.0f + (font.getAscent() - font.getDescent()) * 0.5f, active ? p.text : p.text3, 0.0f);

    // A repaint of the readout alone leaves the old bar on screen. Recording the new level then
    // would make the tick believe that the bar was up to date.
    if (active && g.clipRegionIntersects (meterArea))
    {
        paintedMeterLevel = meterLevel;
        paintedBar = barExtent (meterLevel);
    }
    if (active)
    {
        g.setColour (p.hairline);
        ui::fillHairline (
            g, *this,
            juce::Rectangle<int> (meterArea.getX() + 1, meterArea.getY(), 1, meterArea.getHeight()).toFloat());
        // The bar grows downwards from the top: 6 dB covers a third of the height.
        const auto f = juce::jlimit (0.0f, 1.0f, meterLevel / kMeterFullScaleDb);
        if (f > 0.005f)
        {
            g.setColour (p.accent);
            g.fillRect (juce::Rectangle<float> ((float)meterArea.getX(), (float)meterArea.getY(),
                                                (float)meterArea.getWidth(), (float)meterArea.getHeight() * f));
        }
    }
    else
    {
        // Keeps the clip inside this block, so that the texts drawn below faderArea still appear.
        juce::Graphics::ScopedSaveState saved (g);
        g.reduceClipRegion (faderArea);
        const juce::PathStrokeType stroke (0.6f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt);
        g.setColour (p.text.withAlpha ((juce::uint8)0x29));
        g.strokePath (contourRings, stroke);
        g.setColour (p.text.withAlpha ((juce::uint8)0x66));
        g.strokePath (contourAccents, stroke);
    }

    ui::drawValue (g, juce::String (juce::roundToInt (blendSlider.getValue() * 100.0)) + "%", {0, h - 102, w, 14},
                   !active);
    ui::drawLabel (g, "BLEND", {0, h - 87, w, 11});
    g.setColour (p.hairline);
    ui::fillHairline (g, *this, juce::Rectangle<int> (10, h - 72, w - 20, 1).toFloat());
    ui::drawValue (g, ui::fmtDb ((float)trimSlider.getValue()) + " dB", {0, h - 31, w, 14}, !active);
    ui::drawLabel (g, "TRIM", {0, h - 16, w, 11});
}

} // namespace kestrune
