#include "lv2/Lv2Ports.h"

#include "core/KestruneProcessor.h"

#include <cmath>

namespace kestrune
{

namespace
{

Lv2Ports::Unit unitOf (const juce::String& id)
{
    if (id.endsWith ("_trim") || id.endsWith ("_gain"))
        return Lv2Ports::Unit::decibels;
    if (id.endsWith ("_hpf") || id.endsWith ("_lpf"))
        return Lv2Ports::Unit::hertz;
    return Lv2Ports::Unit::coefficient;
}

// A range whose every legal value is a whole number: integer ends and an
// integer step.
bool hasIntegerValues (const juce::NormalisableRange<float>& range)
{
    const auto whole = [] (float v) { return v == std::round (v); };
    return range.interval > 0.0f && whole (range.start) && whole (range.end) && whole (range.interval);
}

// A range a host's generic slider may draw on a logarithmic scale: one above
// zero whose own skew already maps it close to logarithmically, so that the
// host's slider and the editor's knob agree about where the middle is.
// JUCE's skewed range maps the slider position p in [0, 1] to
//   v = start + (end - start) * p^(1 / skew),
// a logarithmic slider maps it to v = start * (end / start)^p, whose middle
// is the geometric middle sqrt(start * end). A skewed range qualifies where
// that geometric middle lies within a tenth of the travel of p = 0.5:
// - attack_mult, release_mult (0.25 to 4, skew 0.5): x1 at p = 0.447;
// - pre_hpf, post_hpf (20 Hz to 500 Hz, skew 0.4): 100 Hz at p = 0.488;
// - pre_lpf, post_lpf (2 kHz to 20 kHz, skew 0.4): 6.32 kHz at p = 0.565.
// The trims and gains (-18 dB to 18 dB) and the blends, mix and DeHarsh
// (0 to 1) are linear (skew 1) and reach zero or below, where a logarithmic
// scale has no place.
bool isLogarithmic (const juce::NormalisableRange<float>& range)
{
    if (range.start <= 0.0f || range.end <= range.start || range.skew == 1.0f || range.symmetricSkew)
        return false;
    const auto geometricMiddle = std::sqrt ((double)range.start * (double)range.end);
    return std::abs (range.convertTo0to1 ((float)geometricMiddle) - 0.5f) <= 0.1f;
}

} // namespace

Lv2Ports::Lv2Ports (juce::AudioProcessor& processor)
{
    for (auto* parameter : processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        jassert (ranged != nullptr);
        if (ranged == nullptr)
            continue;

        Control c;
        c.symbol = ranged->getParameterID();
        c.name = ranged->getName (256);
        const auto& range = ranged->getNormalisableRange();
        c.minimum = range.start;
        c.maximum = range.end;
        c.defaultValue = ranged->convertFrom0to1 (ranged->getDefaultValue());
        c.toggled = ranged->isBoolean();
        c.integer = !c.toggled && hasIntegerValues (range);
        c.unit = c.toggled ? Unit::none : unitOf (c.symbol);
        c.logarithmic = !c.toggled && isLogarithmic (range);
        parameters.push_back (c);
    }

    enabled.symbol = "enabled";
    enabled.name = "Enabled";
    enabled.defaultValue = 1.0f;
    enabled.toggled = true;

    // The host's free-wheeling flag. The processor runs the same offline,
    // so nothing reads it; the port keeps its index (see the header).
    freeWheeling.symbol = "freeWheeling";
    freeWheeling.name = "Free Wheeling";
    freeWheeling.toggled = true;

    // The processor reports its oversampler's delay: a few dozen samples.
    latency = {"latency", "Latency", 0.0f, 1024.0f, 0.0f, false, true, Unit::frames};

    // The bands are centred at 3 kHz and 7 kHz.
    deharsh.push_back ({"deharsh_3k_cut", "DeHarsh 3 kHz Cut", 0.0f, 24.0f, 0.0f, false, false, Unit::decibels});
    deharsh.push_back ({"deharsh_7k_cut", "DeHarsh 7 kHz Cut", 0.0f, 24.0f, 0.0f, false, false, Unit::decibels});

    numSlots = KestruneProcessor::kNumSlots;
    for (int slot = 0; slot < numSlots; ++slot)
        gainReduction.push_back ({"slot" + juce::String (slot) + "_gain_reduction",
                                  "Slot " + juce::String (slot + 1) + " Gain Reduction", 0.0f, 40.0f, 0.0f, false,
                                  false, Unit::decibels});
}

const char* Lv2Ports::unitName (Unit unit) noexcept
{
    switch (unit)
    {
    case Unit::decibels:
        return "db";
    case Unit::hertz:
        return "hz";
    case Unit::coefficient:
        return "coef";
    case Unit::frames:
        return "frame";
    case Unit::none:
        break;
    }
    return nullptr;
}

} // namespace kestrune
