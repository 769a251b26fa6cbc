#include "ProcessorSettings.h"

#include "OutputFile.h"

#include <cmath>
#include <cstdlib>

namespace kestrune
{

namespace
{
// The value of a parameter as text in its own units ("0.0", "20000", "on").
juce::String valueText (const juce::RangedAudioParameter& parameter, float value)
{
    if (dynamic_cast<const juce::AudioParameterBool*> (&parameter) != nullptr)
        return value > 0.5f ? "on" : "off";
    return parameter.getText (parameter.convertTo0to1 (value), 0);
}

std::optional<float> parseBool (const juce::String& text)
{
    const auto word = text.toLowerCase();
    if (word == "on" || word == "true" || word == "yes" || word == "1")
        return 1.0f;
    if (word == "off" || word == "false" || word == "no" || word == "0")
        return 0.0f;
    return std::nullopt;
}

// Whole-string decimal parse; std::nullopt for anything that is not a finite
// number.
std::optional<float> parseNumber (const juce::String& text)
{
    const auto utf8 = text.toStdString();
    if (utf8.empty())
        return std::nullopt;
    char* end = nullptr;
    const auto value = std::strtod (utf8.c_str(), &end);
    if (end != utf8.c_str() + utf8.size() || !std::isfinite (value))
        return std::nullopt;
    return (float)value;
}
} // namespace

juce::String ProcessorSettings::unitOf (const juce::RangedAudioParameter& parameter)
{
    const auto id = parameter.getParameterID();
    if (dynamic_cast<const juce::AudioParameterBool*> (&parameter) != nullptr)
        return "on/off";
    if (id.endsWith ("_trim") || id.endsWith ("_gain"))
        return "dB";
    if (id.endsWith ("_hpf") || id.endsWith ("_lpf"))
        return "Hz";
    if (id.endsWith ("_mult"))
        return juce::CharPointer_UTF8 ("\xc3\x97"); // a factor on a time constant
    return {};
}

juce::Result ProcessorSettings::loadState (const juce::File& file)
{
    const auto path = file.getFullPathName();
    if (!file.existsAsFile())
        return juce::Result::fail ("cannot read state file " + path + ": no such file");

    juce::MemoryBlock chunk;
    if (!file.loadFileAsData (chunk))
        return juce::Result::fail ("cannot read state file " + path);

    // The processor judges the chunk, through the same guards a host's chunk
    // passes; a file named on the command line that it refuses is a mistake
    // worth reporting, where a host's chunk would be ignored.
    if (!processor.loadState (chunk.getData(), (int)chunk.getSize()))
        return juce::Result::fail ("state file " + path + " is not a kestrune state");
    return juce::Result::ok();
}

juce::Result ProcessorSettings::checkSetting (const RenderOptions::Setting& setting, float& normalised) const
{
    auto* parameter = processor.apvts.getParameter (setting.id);
    if (parameter == nullptr)
        return juce::Result::fail ("unknown parameter '" + setting.id + "' (see --list-params)");

    if (dynamic_cast<const juce::AudioParameterBool*> (parameter) != nullptr)
    {
        const auto value = parseBool (setting.value);
        if (!value)
            return juce::Result::fail (setting.id + " takes on or off, not '" + setting.value + "'");
        normalised = *value;
        return juce::Result::ok();
    }

    const auto value = parseNumber (setting.value);
    const auto& range = parameter->getNormalisableRange();
    if (!value)
        return juce::Result::fail (setting.id + " takes a number, not '" + setting.value + "'");

    if (*value < range.start || *value > range.end)
    {
        const auto unit = unitOf (*parameter);
        return juce::Result::fail (setting.id + "=" + setting.value + " is outside its range " +
                                   valueText (*parameter, range.start) + " to " + valueText (*parameter, range.end) +
                                   (unit.isEmpty() ? juce::String() : " " + unit));
    }

    normalised = range.convertTo0to1 (*value);
    return juce::Result::ok();
}

juce::Result ProcessorSettings::apply (const RenderOptions& options)
{
    std::vector<float> normalised (options.settings.size());
    for (size_t i = 0; i < options.settings.size(); ++i)
        if (auto result = checkSetting (options.settings[i], normalised[i]); result.failed())
            return result;

    if (options.statePath.isNotEmpty())
        if (auto result = loadState (juce::File::getCurrentWorkingDirectory().getChildFile (options.statePath));
            result.failed())
            return result;

    for (size_t i = 0; i < options.settings.size(); ++i)
        processor.apvts.getParameter (options.settings[i].id)->setValueNotifyingHost (normalised[i]);

    for (const auto slot : options.soloSlots)
        processor.solo[(size_t)(slot - 1)].store (true);

    return juce::Result::ok();
}

juce::Result ProcessorSettings::saveState (const juce::File& file, bool force) const
{
    juce::MemoryBlock chunk;
    processor.getStateInformation (chunk);

    OutputFile output (file);
    if (auto result = output.checkTarget (force); result.failed())
        return result;
    if (auto result = output.open(); result.failed())
        return result;
    if (!output.stream().write (chunk.getData(), chunk.getSize()))
        return juce::Result::fail ("cannot write " + file.getFullPathName());
    return output.commit();
}

juce::String ProcessorSettings::listParameters() const
{
    juce::StringArray rows[6];
    const auto add = [&rows] (const juce::StringArray& cells)
    {
        for (int c = 0; c < 6; ++c)
            rows[c].add (cells[c]);
    };

    add ({"id", "name", "min", "max", "default", "unit"});
    for (auto* p : processor.getParameters())
        if (auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (p))
        {
            const auto& range = parameter->getNormalisableRange();
            add ({parameter->getParameterID(), parameter->getName (64), valueText (*parameter, range.start),
                  valueText (*parameter, range.end),
                  valueText (*parameter, parameter->convertFrom0to1 (parameter->getDefaultValue())),
                  unitOf (*parameter)});
        }

    std::array<int, 6> widths{};
    for (size_t c = 0; c < widths.size(); ++c)
        for (const auto& cell : rows[c])
            widths[c] = std::max (widths[c], cell.length());

    juce::String text;
    for (int r = 0; r < rows[0].size(); ++r)
    {
        juce::String line;
        for (int c = 0; c < 6; ++c)
        {
            const auto& cell = rows[c][r];
            // Numbers line up on the right, words on the left.
            const auto pad = juce::String::repeatedString (" ", widths[(size_t)c] - cell.length());
            line += (c >= 2 && c <= 4) ? pad + cell : cell + (c < 5 ? pad : juce::String());
            if (c < 5)
                line += "  ";
        }
        text += line.trimEnd() + "\n";
    }
    return text;
}

} // namespace kestrune
