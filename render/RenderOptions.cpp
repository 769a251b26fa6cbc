#include "RenderOptions.h"

namespace kestrune
{

namespace
{
// Whole-string integer parse; std::nullopt for anything but an integer.
std::optional<int> parseInt (const juce::String& text)
{
    const auto trimmed = text.trim();
    if (trimmed.isEmpty() || !trimmed.containsOnly ("-0123456789") || trimmed.lastIndexOfChar ('-') > 0)
        return std::nullopt;
    if (trimmed.length() > 9)
        return std::nullopt;
    return trimmed.getIntValue();
}
} // namespace

juce::String RenderOptions::BitDepth::describe() const
{
    return isFloat ? juce::String (bits) + "-bit float" : juce::String (bits) + "-bit";
}

juce::String RenderOptions::formatName (Format format)
{
    switch (format)
    {
    case Format::wav:
        return "wav";
    case Format::aiff:
        return "aiff";
    case Format::flac:
        return "flac";
    }
    return {};
}

std::optional<RenderOptions::Format> RenderOptions::formatFromExtension (const juce::File& file)
{
    const auto ext = file.getFileExtension().toLowerCase();
    if (ext == ".wav")
        return Format::wav;
    if (ext == ".aif" || ext == ".aiff" || ext == ".aifc")
        return Format::aiff;
    if (ext == ".flac")
        return Format::flac;
    return std::nullopt;
}

juce::String RenderOptions::usage()
{
    return "usage: kestrune-render IN OUT [options]\n"
           "       kestrune-render --list-params\n"
           "       kestrune-render [--state FILE] [--set ID=VALUE ...] --save-state FILE\n"
           "\n"
           "Runs kestrune over a WAV, AIFF or FLAC file (mono or stereo) and writes the\n"
           "result time-aligned with the input and of the same length.\n"
           "\n"
           "  --set ID=VALUE     set a parameter in its own units (repeatable), e.g.\n"
           "                     mix=0.5  slot3_trim=-6  slot2_enabled=off\n"
           "  --solo N           solo slot N, 1 to 7 (repeatable)\n"
           "  --state FILE       load a state saved by the app's \"Save current state\"\n"
           "                     (applied before --set)\n"
           "  --save-state FILE  write the resulting state\n"
           "  --format FMT       wav, aiff or flac (default: OUT's extension, else IN's format)\n"
           "  --bits N           16, 24 or 32f (default: IN's bit depth)\n"
           "  --block N          processing block size in samples (default 512)\n"
           "  --force            replace an existing OUT or state file\n"
           "  --list-params      print every parameter with its range, default and unit\n"
           "  --help             print this text\n";
}

juce::Result RenderOptions::parse (const juce::StringArray& args, RenderOptions& options)
{
    juce::StringArray positional;

    for (int i = 0; i < args.size(); ++i)
    {
        auto arg = args[i];
        juce::String inlineValue;
        bool hasInlineValue = false;

        if (arg.startsWith ("--") && arg.containsChar ('='))
        {
            inlineValue = arg.fromFirstOccurrenceOf ("=", false, false);
            arg = arg.upToFirstOccurrenceOf ("=", false, false);
            hasInlineValue = true;
        }

        const auto takeValue = [&] (juce::String& value) -> bool
        {
            if (hasInlineValue)
            {
                value = inlineValue;
                return true;
            }
            if (i + 1 >= args.size())
                return false;
            value = args[++i];
            return true;
        };

        const auto needsValue = [&] { return juce::Result::fail ("option " + arg + " needs a value"); };
        const auto takesNoValue = [&] { return juce::Result::fail ("option " + arg + " takes no value"); };

        juce::String value;

        if (arg == "--help" || arg == "-h")
        {
            if (hasInlineValue)
                return takesNoValue();
            options.showHelp = true;
        }
        else if (arg == "--list-params")
        {
            if (hasInlineValue)
                return takesNoValue();
            options.listParams = true;
        }
        else if (arg == "--force")
        {
            if (hasInlineValue)
                return takesNoValue();
            options.force = true;
        }
        else if (arg == "--set")
        {
            if (!takeValue (value))
                return needsValue();
            if (!value.containsChar ('=') || value.startsWithChar ('='))
                return juce::Result::fail ("--set needs ID=VALUE, not '" + value + "'");
            options.settings.push_back ({value.upToFirstOccurrenceOf ("=", false, false).trim(),
                                         value.fromFirstOccurrenceOf ("=", false, false).trim()});
        }
        else if (arg == "--solo")
        {
            if (!takeValue (value))
                return needsValue();
            const auto slot = parseInt (value);
            if (!slot || *slot < 1 || *slot > 7)
                return juce::Result::fail ("--solo takes a slot number from 1 to 7, not '" + value + "'");
            options.soloSlots.push_back (*slot);
        }
        else if (arg == "--state" || arg == "--save-state")
        {
            if (!takeValue (value))
                return needsValue();
            if (value.isEmpty())
                return juce::Result::fail ("option " + arg + " needs a file name");
            (arg == "--state" ? options.statePath : options.saveStatePath) = value;
        }
        else if (arg == "--format")
        {
            if (!takeValue (value))
                return needsValue();
            const auto name = value.toLowerCase();
            if (name == "wav")
                options.format = Format::wav;
            else if (name == "aiff" || name == "aif")
                options.format = Format::aiff;
            else if (name == "flac")
                options.format = Format::flac;
            else
                return juce::Result::fail ("--format takes wav, aiff or flac, not '" + value + "'");
        }
        else if (arg == "--bits")
        {
            if (!takeValue (value))
                return needsValue();
            if (value == "16" || value == "24")
                options.bitDepth = BitDepth{value.getIntValue(), false};
            else if (value == "32f")
                options.bitDepth = BitDepth{32, true};
            else
                return juce::Result::fail ("--bits takes 16, 24 or 32f, not '" + value + "'");
        }
        else if (arg == "--block")
        {
            if (!takeValue (value))
                return needsValue();
            const auto size = parseInt (value);
            if (!size || *size < 1 || *size > kMaxBlockSize)
                return juce::Result::fail ("--block takes a size from 1 to " + juce::String (kMaxBlockSize) +
                                           " samples, not '" + value + "'");
            options.blockSize = *size;
        }
        else if (arg.startsWith ("-") && arg != "-")
        {
            return juce::Result::fail ("unknown option " + arg + " (see --help)");
        }
        else
        {
            positional.add (args[i]);
        }
    }

    if (options.showHelp)
        return juce::Result::ok();

    if (positional.size() == 2)
    {
        options.inputPath = positional[0];
        options.outputPath = positional[1];
    }
    else if (!positional.isEmpty() || (!options.listParams && options.saveStatePath.isEmpty()))
    {
        return juce::Result::fail ("needs an input and an output file (see --help)");
    }

    return juce::Result::ok();
}

} // namespace kestrune
