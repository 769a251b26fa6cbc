/*
 * Turns the command line's settings into processor state and describes that state as text.
 * checkSetting carries one setting from text to a normalised value without touching the processor;
 * checkSettings stops there, while apply checks the whole list first, then loads the state file,
 * writes the parameters and raises the solo flags. The describing methods read the processor as it
 * stands, so they show the command line's effect only after apply. unitOf links both halves: the
 * unit it returns selects how a value is parsed and is printed beside it.
 */
#include "ProcessorSettings.h"

#include "OutputFile.h"
#include "ParameterValueText.h"
#include "RegularFile.h"

#include <cmath>
#include <cstdlib>
#include <map>

namespace kestrune
{

namespace
{
// The value of a parameter as text in its own units ("0.0", "20000", "on").
juce::String valueText (const juce::RangedAudioParameter& parameter, float value)
{
    if (dynamic_cast<const juce::AudioParameterBool*> (&parameter) != nullptr)
        return value > 0.5f ? "on" : "off";
    // getText works on the normalised 0 to 1 value, so a value in the parameter's own unit is
    // converted first.
    return parameter.getText (parameter.convertTo0to1 (value), 0);
}

} // namespace

// The unit follows from the parameter's type, then from the ending of its ID. ParameterValueText
// compares these exact strings, and a unit it does not know is parsed as a proportion, so a new
// unit has to be added there as well.
juce::String ProcessorSettings::unitOf (const juce::RangedAudioParameter& parameter)
{
    const auto id = parameter.getParameterID();
    // The type is tested before the ID, so a switch counts as on/off whatever its ID ends with.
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

// Looks up the parameter, parses the text in its unit, checks the range, snaps to the step and
// normalises, in that order. normalised is written only on success, and note stays as it was
// unless snapping moved the value noticeably.
juce::Result ProcessorSettings::checkSetting (const RenderOptions::Setting& setting, float& normalised,
                                              juce::String& note) const
{
    auto* parameter = processor.apvts.getParameter (setting.id);
    if (parameter == nullptr)
        return juce::Result::fail ("unknown parameter '" + setting.id + "' (see --list-params)");

    const auto unit = unitOf (*parameter);
    const auto& range = parameter->getNormalisableRange();
    const auto parsed = ParameterValueText::parse (setting.value, unit, range);
    if (!parsed.value)
        return juce::Result::fail (setting.id + " takes " + parsed.expected + ", not '" + setting.value + "'");

    const auto value = *parsed.value;
    // The range is tested on the value as typed. Snapping also limits to the range, so done first
    // it would turn an outside value into the nearest end instead of an error.
    if (value < range.start || value > range.end)
        return juce::Result::fail (setting.id + "=" + setting.value + " is outside its range " +
                                   valueText (*parameter, range.start) + " to " + valueText (*parameter, range.end) +
                                   (unit.isEmpty() || unit == "on/off" ? juce::String() : " " + unit));

    const auto snapped = ParameterValueText::snap (value, range);
    // The tolerance is a ten-thousandth of the range, which lets float rounding pass unmentioned.
    // On a range of 0 to 1 with a step of 0.01, 0.555 becomes 0.56: the difference of 0.005 is
    // above 0.0001, so it is noted.
    if (std::abs (snapped - value) > 1.0e-4f * (range.end - range.start))
        note = setting.id + "=" + setting.value + " is off its step of " + juce::String (range.interval) + ": " +
               valueText (*parameter, snapped) + " is used";
    normalised = range.convertTo0to1 (snapped);
    return juce::Result::ok();
}

juce::Result ProcessorSettings::checkSettings (const RenderOptions& options) const
{
    for (const auto& setting : options.settings)
    {
        // Both results are thrown away here; only the first failure matters to the caller.
        float normalised = 0.0f;
        juce::String note;
        if (auto result = checkSetting (setting, normalised, note); result.failed())
            return result;
    }
    return juce::Result::ok();
}

juce::Result ProcessorSettings::apply (const RenderOptions& options)
{
    // One slot per setting, filled in the checking pass and used in the writing pass below, so a
    // bad last setting is found before the first one is written.
    std::vector<float> normalised (options.settings.size());
    // Without this, a second call would add its notes to those of the first.
    snapNotes.clear();
    for (size_t i = 0; i < options.settings.size(); ++i)
    {
        juce::String note;
        if (auto result = checkSetting (options.settings[i], normalised[i], note); result.failed())
            return result;
        if (note.isNotEmpty())
            snapNotes.add (note);
    }

    if (options.statePath.isNotEmpty())
    {
        // A state file is a regular file of a few kilobytes: a FIFO, a device
        // or a huge file is refused before anything reads it.
        const auto stateFile = juce::File::getCurrentWorkingDirectory().getChildFile (options.statePath);
        // Serves only to refuse an unsuitable file; the bytes are not used further, as loadState
        // reads the file itself.
        juce::MemoryBlock probe;
        if (auto result = RegularFile::read (stateFile, "state file ", kMaxStateFileBytes, probe); result.failed())
            return result;
        if (auto result = loadState (stateFile); result.failed())
            return result;
    }

    // Written after the state file, so a --set value replaces the one the state holds. The lookup
    // cannot give null, because checkSetting has refused unknown IDs. When an ID is given twice,
    // the later setting wins.
    for (size_t i = 0; i < options.settings.size(); ++i)
        processor.apvts.getParameter (options.settings[i].id)->setValueNotifyingHost (normalised[i]);

    // Slots count from 1 on the command line and from 0 in the array, so slot 3 raises solo[2].
    // Each number must lie between 1 and the size of solo. Flags are only raised, so a solo
    // already on stays on.
    for (const auto slot : options.soloSlots)
        processor.solo[(size_t)(slot - 1)].store (true);

    return juce::Result::ok();
}

// Fetches the state, then checks the target, opens, writes and commits. Each failure returns
// before commit is reached, and force is handed to both the first check and the commit.
juce::Result ProcessorSettings::saveState (const juce::File& file, bool force) const
{
    juce::MemoryBlock chunk;
    processor.getStateInformation (chunk);

    OutputFile output (file);
    if (auto result = output.checkTarget (force); result.failed())
        return result;
    if (auto result = output.open(); result.failed())
        return result;
    if (auto result = output.write (chunk.getData(), chunk.getSize()); result.failed())
        return result;
    return output.commit (force);
}

juce::StringArray ProcessorSettings::describeChanges() const
{
    juce::StringArray changed;
    // Current and default values are compared in normalised form, so one small threshold suits
    // parameters of any range. Parameters that are not ranged have no such conversion and are
    // passed over.
    for (auto* p : processor.getParameters())
        if (auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (p))
            if (std::abs (parameter->getValue() - parameter->getDefaultValue()) > 1.0e-6f)
            {
                const auto unit = unitOf (*parameter);
                changed.add (parameter->getParameterID() + "=" +
                             valueText (*parameter, parameter->convertFrom0to1 (parameter->getValue())) +
                             (unit.isEmpty() || unit == "on/off" ? juce::String() : " " + unit));
            }
    juce::StringArray soloed;
    for (size_t k = 0; k < processor.solo.size(); ++k)
        if (processor.solo[k].load())
            soloed.add (juce::String ((int)k + 1));
    if (!soloed.isEmpty())
        changed.add ("solo " + soloed.joinIntoString (", "));
    return changed;
}

// Sorts the soloed slots into enabled and disabled ones and warns if any is disabled. Every index
// of solo needs a matching slot parameter ending in _enabled, since the pointer looked up for it
// is used directly.
juce::StringArray ProcessorSettings::soloWarnings() const
{
    juce::StringArray warnings, disabled;
    bool anyHeard = false, anySoloed = false;
    for (size_t k = 0; k < processor.solo.size(); ++k)
    {
        if (!processor.solo[k].load())
            continue;
        anySoloed = true;
        // The ID counts from 0 and the message from 1: index 2 is reported as slot 3 with
        // slot2_enabled=off.
        const auto id = "slot" + juce::String ((int)k) + "_enabled";
        if (processor.apvts.getRawParameterValue (id)->load() > 0.5f)
            anyHeard = true;
        else
            disabled.add ("slot " + juce::String ((int)k + 1) + " (" + processor.compressors[k]->getName() + ", " + id +
                          "=off)");
    }
    // The ending depends on the other soloed slots: if at least one is enabled, only the disabled
    // ones go unheard; if none is, no model is heard at all.
    if (anySoloed && !disabled.isEmpty())
        warnings.add ("warning: --solo of a disabled slot: " + disabled.joinIntoString (", ") +
                      (anyHeard ? juce::String ("; it is not heard") : juce::String ("; no model is heard")));
    return warnings;
}

// Collects the table column by column, measures each column, then joins the cells line by line
// with the slot headings in between.
juce::String ProcessorSettings::listParameters() const
{
    // Each array is one column, so rows[0].size() is the number of lines so far and also the index
    // of the next line.
    juce::StringArray rows[6];
    const auto add = [&rows] (const juce::StringArray& cells)
    {
        for (int c = 0; c < 6; ++c)
            rows[c].add (cells[c]);
    };

    // Parameter IDs count slots from 0, the editor and --solo from 1: each
    // slot's rows are headed by its number and model.
    std::map<int, juce::String> headings;
    add ({"id", "name", "min", "max", "default", "unit"});
    for (auto* p : processor.getParameters())
        if (auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (p))
        {
            const auto id = parameter->getParameterID();
            if (id.startsWith ("slot") && id.endsWith ("_enabled"))
            {
                // Dropping the first four characters leaves the number in front, so slot3_enabled
                // gives 3. The heading is filed under the line about to be added and is printed
                // above it; a slot's other parameters fall under its heading only if they come
                // after its _enabled one.
                const auto k = id.substring (4).getIntValue();
                if (k >= 0 && k < (int)processor.compressors.size())
                    headings[rows[0].size()] = juce::String ("slot") + juce::String (k) +
                                               juce::String (juce::CharPointer_UTF8 ("_* \xe2\x80\x94 slot ")) +
                                               juce::String (k + 1) + ", " +
                                               processor.compressors[(size_t)k]->getName();
            }
            const auto& range = parameter->getNormalisableRange();
            add ({parameter->getParameterID(), parameter->getName (64), valueText (*parameter, range.start),
                  valueText (*parameter, range.end),
                  valueText (*parameter, parameter->convertFrom0to1 (parameter->getDefaultValue())),
                  unitOf (*parameter)});
        }

    std::array<int, 6> widths{};
    // Widths are final only once every row is in, so no line can be built before this pass.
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
            // Columns 2 to 4 hold minimum, maximum and default and are padded on the left. The
            // last column gets no padding, as nothing follows it.
            line += (c >= 2 && c <= 4) ? pad + cell : cell + (c < 5 ? pad : juce::String());
            if (c < 5)
                line += "  ";
        }
        if (const auto heading = headings.find (r); heading != headings.end())
            text += heading->second + "\n";
        // An empty unit would otherwise leave the line ending in the separator's spaces.
        text += line.trimEnd() + "\n";
    }
    return text;
}

} // namespace kestrune
