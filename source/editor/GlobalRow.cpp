/*
 * Shows eight equal columns, each with a rotary slider bound to a global parameter and its value
 * and caption painted below. One table fixes the order of the columns and decides how each value
 * is formatted. A 33 ms tick smooths the two DeHarsh band reductions into deharshLevel, and
 * paintOverChildren() turns them into arcs on the last knob.
 */
#include "editor/GlobalRow.h"

#include "editor/Drawing.h"
#include "editor/Palette.h"

#include <cmath>

namespace kestrune
{
namespace
{

constexpr int kTickMs = 33;
constexpr float kPi = juce::MathConstants<float>::pi;
constexpr float kArcStart = 1.25f * kPi;
// Must stay the index of the "deharsh" entry in kItemSpecs, since the arcs are drawn on this
// column's knob.
constexpr int kDeharshColumn = 7;

struct ItemSpec
{
    const char* parameterID;
    const char* caption;
    GlobalRow::ValueKind kind;
};

// The order here is the order on screen from left to right, and the constructor pairs entry i with
// items[i].
constexpr ItemSpec kItemSpecs[8] = {
    {"pre_hpf", "PRE HPF", GlobalRow::ValueKind::frequency},
    {"pre_lpf", "PRE LPF", GlobalRow::ValueKind::frequency},
    {"attack_mult", "ATK", GlobalRow::ValueKind::multiplier},
    {"release_mult", "REL", GlobalRow::ValueKind::multiplier},
    {"post_hpf", "POST HPF", GlobalRow::ValueKind::frequency},
    {"post_lpf", "POST LPF", GlobalRow::ValueKind::frequency},
    {"mix", "MIX", GlobalRow::ValueKind::percent},
    {"deharsh", "DEHARSH", GlobalRow::ValueKind::percent},
};

} // namespace

GlobalRow::GlobalRow (Meters& deharshMeters, juce::AudioProcessorValueTreeState& parameters) : meters (deharshMeters)
{
    for (size_t i = 0; i < items.size(); ++i)
    {
        auto& item = items[i];
        item.label = kItemSpecs[i].caption;
        item.kind = kItemSpecs[i].kind;
        item.slider.setSliderStyle (juce::Slider::RotaryVerticalDrag);
        item.slider.setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
        item.slider.setRotaryParameters (kArcStart, 2.75f * kPi, true);
        item.slider.setMouseDragSensitivity (160);
        item.slider.onValueChange = [this] { repaint(); };
        item.slider.unit = item.kind == ValueKind::frequency    ? ValueParser::Unit::frequency
                           : item.kind == ValueKind::multiplier ? ValueParser::Unit::multiplier
                                                                : ValueParser::Unit::percent;
        // The slider is captured by reference because its range is set later, by the attachment,
        // and has to be read at call time. The reference holds as the items stay in place in the
        // array and the slider itself owns the lambda.
        item.slider.formatValue = [&slider = item.slider, kind = item.kind] (double v)
        { return valueText (kind, v, slider.getMinimum(), slider.getMaximum()); };
        // Without a matching parameter the knob is still shown, but has no tooltip and no
        // attachment.
        if (auto* parameter = parameters.getParameter (kItemSpecs[i].parameterID))
        {
            item.slider.setTooltip (item.label + " knob: " + parameter->getName (64));
            // The default is stored normalised from 0 to 1, so it is converted to the slider's own
            // units.
            item.slider.setDoubleClickReturnValue (true, parameter->convertFrom0to1 (parameter->getDefaultValue()));
            item.attachment = std::make_unique<juce::SliderParameterAttachment> (*parameter, item.slider);
        }
        addAndMakeVisible (item.slider);
    }
    startTimer (kTickMs);
}

GlobalRow::~GlobalRow()
{
    stopTimer();
}

juce::String GlobalRow::valueText (ValueKind kind, double value, double lo, double hi)
{
    switch (kind)
    {
    case ValueKind::frequency:
    {
        // A high-pass range starts low and is off at its bottom; a low-pass
        // range starts at 100 Hz or more and is off at its top.
        if ((lo < 100.0 && value <= lo + 0.5) || (lo >= 100.0 && value >= hi - 5.0))
            return "Off";
        const auto f = (float)value;
        if (f >= 1000.0f)
        {
            const auto k = f / 1000.0f;
            // Close to a whole number the decimal is dropped: 7960 Hz reads "8 kHz", while 2500 Hz
            // reads "2.5 kHz".
            if (std::abs (k - std::round (k)) < 0.05f)
                return juce::String ((int)std::round (k)) + " kHz";
            return juce::String (k, 1) + " kHz";
        }
        return juce::String ((int)std::round (f)) + " Hz";
    }
    case ValueKind::percent:
        return juce::String (juce::roundToInt (value * 100.0)) + "%";
    case ValueKind::multiplier:
        return ui::kTimes + juce::String (value, 2);
    }
    return {};
}

juce::String GlobalRow::itemValueText (int column) const
{
    const auto& item = items[(size_t)column];
    const auto range = item.slider.getRange();
    return valueText (item.kind, item.slider.getValue(), range.getStart(), range.getEnd());
}

float GlobalRow::arcEndAngle (float reductionDb)
{
    return kArcStart + std::max (0.06f, std::min (1.0f, reductionDb / 12.0f) * 1.5f * kPi);
}

// Rounding each edge from the exact position keeps errors from adding up, and neighbours share an
// edge. At width 1003 the first two columns are 125 and 126 wide, and column 8 starts at 1003.
int GlobalRow::columnStart (int column, int width)
{
    return juce::roundToInt ((float)column * ((float)width / 8.0f));
}

void GlobalRow::resized()
{
    // Each 34-pixel knob is centred in its column: at width 800 the first centre is 50 and the
    // knob spans 33 to 67.
    const auto c = (float)getWidth() / 8.0f;
    for (size_t i = 0; i < items.size(); ++i)
        items[i].slider.setBounds (juce::roundToInt (((float)i + 0.5f) * c) - 17, 11, 34, 34);
}

void GlobalRow::paint (juce::Graphics& g)
{
    const auto& p = ui::currentPalette();
    const auto w = getWidth();
    const auto h = getHeight();
    for (int i = 0; i < (int)items.size(); ++i)
    {
        const auto x0 = columnStart (i, w);
        const auto x1 = columnStart (i + 1, w);
        if (i > 0)
        {
            g.setColour (p.hairline);
            ui::fillHairline (g, *this, juce::Rectangle<int> (x0, 0, 1, h).toFloat());
        }
        const auto& item = items[(size_t)i];
        const auto range = item.slider.getRange();
        ui::drawValue (g, valueText (item.kind, item.slider.getValue(), range.getStart(), range.getEnd()),
                       {x0, 48, x1 - x0, 14}, false);
        ui::drawLabel (g, item.label, {x0, 63, x1 - x0, 11});
    }
}

// Drawn after the children, since the slider would otherwise be painted over the arcs.
void GlobalRow::paintOverChildren (juce::Graphics& g)
{
    const auto b = items[kDeharshColumn].slider.getBounds().toFloat();
    const auto centre = b.getCentre();
    // A 34-pixel knob gives r = 16, so the arcs have radii of 12 and 8.
    const auto r = (std::min (b.getWidth(), b.getHeight()) - 2.0f) / 2.0f;
    const auto& p = ui::currentPalette();
    const juce::PathStrokeType stroke (2.5f, juce::PathStrokeType::curved, juce::PathStrokeType::butt);

    // The outer, stronger arc is band 1 (7 kHz), the inner, fainter one band 0 (3 kHz).
    const auto drawArc = [&] (float level, float radius, juce::Colour colour)
    {
        // Needed because arcEndAngle() has a minimum length, which would leave a stub at zero
        // reduction.
        if (level <= 0.0f)
            return;
        juce::Path arc;
        arc.addCentredArc (centre.x, centre.y, radius, radius, 0.0f, kArcStart, arcEndAngle (level), true);
        g.setColour (colour);
        g.strokePath (arc, stroke);
    };
    drawArc (deharshLevel[1], r - 4.0f, p.accent);
    drawArc (deharshLevel[0], r - 8.0f, p.accent.withAlpha ((juce::uint8)0x99));
}

void GlobalRow::timerCallback()
{
    bool moved = false;
    for (size_t band = 0; band < 2; ++band)
    {
        const auto t = meters.takeDeharshReductionDb ((int)band);
        const auto old = deharshLevel[band];
        // Rises at once and falls by a fifth of the gap per tick: from 10 towards 0 it goes to 8,
        // then 6.4.
        auto level = old < t ? t : old + (t - old) * 0.2f;
        // A stored level is either zero or at least 0.02, so the final drop to zero exceeds the
        // 0.005 limit below and the arc is cleared from the screen.
        if (level < 0.02f)
            level = 0.0f;
        deharshLevel[band] = level;
        moved = moved || std::abs (level - old) > 0.005f;
    }
    // Both arcs fit inside the knob's bounds, so the other columns need no repaint.
    if (moved)
        repaint (items[kDeharshColumn].slider.getBounds().getIntersection (getLocalBounds()));
}

} // namespace kestrune
