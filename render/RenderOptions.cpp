/*
 * Turns the words of the command line into a filled RenderOptions, or into a one-line reason for
 * refusing them, and holds the help text. A loop first takes the options in any order and sets
 * aside the words that are not options. The number of those words, together with -o, --jobs,
 * --list-params and --save-state, then decides between a batch, a single render and a run without
 * audio. No file is opened and no parameter looked up, so success says only that the words fit
 * together.
 */
#include "RenderOptions.h"

namespace kestrune
{

namespace
{
// Whole-string integer parse; std::nullopt for anything but an integer.
std::optional<int> parseInt (const juce::String& text)
{
    const auto trimmed = text.trim();
    // A minus sign may stand only at index 0, and lastIndexOfChar gives -1 when there is none:
    // "12" and "-5" pass, "3-5" has its last minus at index 1 and is refused.
    if (trimmed.isEmpty() || !trimmed.containsOnly ("-0123456789") || trimmed.lastIndexOfChar ('-') > 0)
        return std::nullopt;
    // Nine characters keep the value at or below 999999999, which fits an int, so getIntValue
    // cannot overflow. Leading zeros count towards the nine.
    if (trimmed.length() > 9)
        return std::nullopt;
    return trimmed.getIntValue();
}
} // namespace

// The format names come from the same function as the --format error. The other figures are typed
// in, so the slot range, the default block of 512 and the --bits choices have to be edited here
// when parse() or the defaults in RenderOptions change.
juce::String RenderOptions::usage()
{
    return "usage: kestrune-render IN OUT [options]\n"
           "       kestrune-render IN... -o DIR [--jobs N] [options]\n"
           "       kestrune-render --list-params\n"
           "       kestrune-render [--state FILE] [--set ID=VALUE ...] --save-state FILE\n"
           "\n"
           "Runs kestrune over audio files (mono or stereo) and writes each result\n"
           "time-aligned with its input and of the same length. Reads and writes WAV,\n"
           "WAVEX, W64, RF64, AIFF, FLAC, Ogg Vorbis, Ogg Opus and MP3.\n"
           "\n"
           "  --set ID=VALUE     set a parameter (repeatable), as the editor and\n"
           "                     --list-params write it, e.g. mix=50%  slot3_trim=-6dB\n"
           "                     pre_hpf=2kHz  attack_mult=x2  slot2_enabled=off\n"
           "  --solo N           solo slot N, 1 to 7 (repeatable)\n"
           "  --state FILE       load a state saved by the app's \"Save current state\"\n"
           "                     (applied before --set)\n"
           "  --save-state FILE  write the resulting state\n"
           "  --format FMT       " +
           SoundFileFormat::allOptionNames() +
           "\n"
           "                     (default: OUT's extension, which must name one of them)\n"
           "  --bits N           16, 24, 32 or 32f (default: IN's bit depth where OUT's\n"
           "                     format holds it)\n"
           "  --block N          processing block size in samples (default 512)\n"
           "  --allow-nonfinite  render input holding NaN or infinite samples instead of\n"
           "                     refusing it (the processor silences them)\n"
           "  -o, --out-dir DIR  render every IN into DIR under its own name\n"
           "  --jobs N           files rendered at once in a batch (default: one per core)\n"
           "  --force            replace an existing OUT or state file\n"
           "  --list-params      print every parameter with its range, default and unit\n"
           "  --version          print the version and build\n"
           "  --help             print this text\n"
           "\n"
           "Exit status: 0 when everything was written, 1 when a file could not be\n"
           "read, processed or written (in a batch: any file), 2 for a command line\n"
           "it does not take.\n";
}

// Appends to the lists in options and leaves what it does not meet untouched, so it expects a
// freshly constructed object; after a failure that object may be partly filled. When an option is
// repeated the last value wins, except that --set and --solo collect them all in order.
juce::Result RenderOptions::parse (const juce::StringArray& args, RenderOptions& options)
{
    juce::StringArray positional;

    for (int i = 0; i < args.size(); ++i)
    {
        auto arg = args[i];
        juce::String inlineValue;
        bool hasInlineValue = false;

        // Only long options are split, and at the first '=': --set=mix=50% becomes --set with the
        // value mix=50%. A short -o=DIR stays whole and ends as an unknown option.
        if (arg.startsWith ("--") && arg.containsChar ('='))
        {
            inlineValue = arg.fromFirstOccurrenceOf ("=", false, false);
            arg = arg.upToFirstOccurrenceOf ("=", false, false);
            hasInlineValue = true;
        }

        // Prefers the text after '=', even an empty one, to the next word. Taking the next word
        // moves the loop's own i through the reference capture, so that word is not read again.
        // Its look does not matter: in "--state --force" the file name is --force.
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
            // Does not skip the file name rules below as --help does, since a list can be printed
            // ahead of a render in the same run.
            options.listParams = true;
        }
        else if (arg == "--version")
        {
            if (hasInlineValue)
                return takesNoValue();
            options.showVersion = true;
        }
        else if (arg == "--allow-nonfinite")
        {
            if (hasInlineValue)
                return takesNoValue();
            options.allowNonfinite = true;
        }
        else if (arg == "-o" || arg == "--out-dir")
        {
            if (!takeValue (value))
                return needsValue();
            if (value.isEmpty())
                return juce::Result::fail ("option " + arg + " needs a folder name");
            options.outDir = value;
        }
        else if (arg == "--jobs")
        {
            if (!takeValue (value))
                return needsValue();
            const auto jobs = parseInt (value);
            // Zero is refused, which leaves 0 in options.jobs to mean that --jobs was not given;
            // the check for a missing -o relies on that.
            if (!jobs || *jobs < 1 || *jobs > kMaxJobs)
                return juce::Result::fail ("--jobs takes a number from 1 to " + juce::String (kMaxJobs) + ", not '" +
                                           value + "'");
            options.jobs = *jobs;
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
            // The value may still be empty here. The split is at the first '=' and both halves are
            // trimmed: "slot3_trim = -6dB" gives slot3_trim and -6dB.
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
            options.format = SoundFileFormat::fromOptionName (value);
            if (!options.format)
                return juce::Result::fail ("--format takes " + SoundFileFormat::allOptionNames() + ", not '" + value +
                                           "'");
        }
        else if (arg == "--bits")
        {
            if (!takeValue (value))
                return needsValue();
            if (value == "16" || value == "24" || value == "32")
                options.bitDepth = BitDepth{value.getIntValue(), false, false};
            else if (value == "32f")
                options.bitDepth = BitDepth{32, true, false};
            else
                return juce::Result::fail ("--bits takes 16, 24, 32 or 32f, not '" + value + "'");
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
            // A lone "-" passes on as a file name. Other words with a leading dash stop here, so a
            // file called -a.wav has to be given as ./-a.wav.
            return juce::Result::fail ("unknown option " + arg + " (see --help)");
        }
        else
        {
            positional.add (args[i]);
        }
    }

    // Help and version need no file names, so the rules below are skipped. A bad option has
    // already failed by now, even next to --help.
    if (options.showHelp || options.showVersion)
        return juce::Result::ok();

    // With a folder given, every positional word is an input: "a.wav b.wav -o out" is a batch of
    // two.
    if (options.outDir.isNotEmpty())
    {
        if (positional.isEmpty())
            return juce::Result::fail ("-o DIR needs at least one input file (see --help)");
        for (const auto& path : positional)
            options.inputPaths.push_back (path);
    }
    else if (options.jobs > 0)
    {
        return juce::Result::fail ("--jobs is for a batch rendered into a folder with -o DIR (see --help)");
    }
    else if (positional.size() == 2)
    {
        options.inputPaths.push_back (positional[0]);
        options.outputPath = positional[1];
    }
    else if (positional.size() > 2)
    {
        return juce::Result::fail ("several input files need -o DIR, the folder to render them into (see --help)");
    }
    else if (!positional.isEmpty() || (!options.listParams && options.saveStatePath.isEmpty()))
    {
        // Without -o, one file name is not enough, even beside --list-params. No name at all is
        // accepted with --list-params or --save-state; inputPaths then stays empty and
        // rendersAudio() is false.
        return juce::Result::fail ("needs an input and an output file (see --help)");
    }

    return juce::Result::ok();
}

} // namespace kestrune
