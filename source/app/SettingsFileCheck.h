#pragma once

#include <juce_core/juce_core.h>

namespace kestrune
{

// The stand-alone app's settings file, checked before JUCE's stand-alone
// wrapper reads it. The wrapper's PropertiesFile and XML parser trust the
// file: deep nesting overflows the stack, a DTD makes the parser read the
// file it names, a processing instruction can make it loop, a Base64 value's
// length prefix sizes an allocation (negative aborts, huge exhausts memory)
// and the binary forms decompress without a bound. A file that fails is
// moved aside, never overwritten, and the app starts with its defaults.
class SettingsFileCheck
{
public:
    static constexpr juce::int64 kMaxFileBytes = 1 << 20;
    static constexpr int kMaxDepth = 16;

    // Why the file cannot be used as it is, or an empty string when it can
    // (a missing file can: the app starts fresh and writes one).
    static juce::String problemWith (const juce::File& settings);

    struct Outcome
    {
        juce::String problem; // empty when the file was fine or absent
        juce::File keptAs;    // where the damaged file now is; empty if it could not be moved
    };

    // Checks the file and, when it is damaged, renames it to
    // "<name>.damaged-<date and time>" beside it (a number added when
    // that name is taken).
    static Outcome checkAndSetAside (const juce::File& settings);
};

} // namespace kestrune
