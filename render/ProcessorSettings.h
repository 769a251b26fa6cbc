#pragma once

#include "RenderOptions.h"

#include "core/KestruneProcessor.h"

namespace kestrune
{

// Brings a processor into the state the command line describes: a state file,
// then the --set values in the parameters' own units, then the solo flags.
// Every value is checked before it is applied, so a refused command line
// never half-configures the processor it reports on.
class ProcessorSettings
{
public:
    explicit ProcessorSettings (KestruneProcessor& processorToConfigure) : processor (processorToConfigure) {}

    // Checks the --set values against the parameters without applying them.
    juce::Result checkSettings (const RenderOptions& options) const;

    juce::Result apply (const RenderOptions& options);

    // Writes the processor's state chunk to file through a temporary file
    // beside it.
    juce::Result saveState (const juce::File& file, bool force) const;

    // What apply() did to values off their parameter's step ("mix=0.555 is
    // off its step of 0.01: 0.56 is used").
    const juce::StringArray& getSnapNotes() const { return snapNotes; }

    // Every parameter that differs from its default, in its own units, and
    // the soloed slots: "mix=0.56", "slot3_trim=-4.0 dB", "solo 2, 4".
    juce::StringArray describeChanges() const;

    // A warning for soloed slots that are switched off.
    juce::StringArray soloWarnings() const;

    // One line per parameter: identifier, name, range, default and unit.
    juce::String listParameters() const;

    // The unit a parameter's value is given in, or an empty string for a
    // plain proportion.
    static juce::String unitOf (const juce::RangedAudioParameter& parameter);

    // The largest state file read: a saved state is a few kilobytes.
    static constexpr std::int64_t kMaxStateFileBytes = 1 << 20;

private:
    juce::Result loadState (const juce::File& file);
    juce::Result checkSetting (const RenderOptions::Setting& setting, float& normalised, juce::String& note) const;

    KestruneProcessor& processor;
    juce::StringArray snapNotes;
};

} // namespace kestrune
