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
