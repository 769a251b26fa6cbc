/*
 * Translates the renderer's file kinds and sample depths to and from option names, file extensions
 * and libsndfile's format codes, and holds the rules on which depths and rates a kind takes. The
 * lookups that yield a kind answer std::nullopt for what they do not know. toSndfile() checks
 * nothing itself, so a kind and depth should have passed canHold() before they reach it; the
 * sample rate is a separate question for rateProblem().
 */
#include "SoundFileFormat.h"

#include <sndfile.h>

namespace kestrune
{

juce::String SoundFileFormat::Depth::describe() const
{
    if (lossy)
        return "lossy";
    return isFloat ? juce::String (bits) + "-bit float" : juce::String (bits) + "-bit";
}

// The one spelling that fromOptionName(), allOptionNames() and the default branch of displayName()
// build on; Vorbis goes by "ogg". The switch has no default, so a compiler can warn when a new
// kind is not handled.
juce::String SoundFileFormat::optionName (Kind kind)
{
    switch (kind)
    {
    case Kind::wav:
        return "wav";
    case Kind::wavex:
        return "wavex";
    case Kind::w64:
        return "w64";
    case Kind::rf64:
        return "rf64";
    case Kind::aiff:
        return "aiff";
    case Kind::flac:
        return "flac";
    case Kind::vorbis:
        return "ogg";
    case Kind::opus:
        return "opus";
    case Kind::mp3:
        return "mp3";
    }
    return {};
}

juce::String SoundFileFormat::displayName (Kind kind)
{
    switch (kind)
    {
    case Kind::vorbis:
        return "Ogg Vorbis";
    case Kind::opus:
        return "Ogg Opus";
    case Kind::mp3:
        return "MP3";
    default:
        return optionName (kind).toUpperCase();
    }
}

// Ignores case and tries the aliases first, as optionName() does not know them: "OGA" and "vorbis"
// give the same kind.
std::optional<SoundFileFormat::Kind> SoundFileFormat::fromOptionName (const juce::String& name)
{
    const auto lower = name.toLowerCase();
    if (lower == "aif")
        return Kind::aiff;
    if (lower == "vorbis" || lower == "oga")
        return Kind::vorbis;
    for (const auto kind : allKinds)
        if (optionName (kind) == lower)
            return kind;
    return std::nullopt;
}

std::optional<SoundFileFormat::Kind> SoundFileFormat::fromExtension (const juce::String& fileName)
{
    // The name is only taken apart as text. The slash in front makes a relative name look
    // absolute, and the last dot decides: "take.1.FLAC" gives ".flac".
    const auto ext = juce::File::createFileWithoutCheckingPath ("/" + fileName).getFileExtension().toLowerCase();
    // No extension leads to WAVEX; it has to be asked for with --format wavex.
    if (ext == ".wav" || ext == ".wave")
        return Kind::wav;
    if (ext == ".w64")
        return Kind::w64;
    if (ext == ".rf64")
        return Kind::rf64;
    if (ext == ".aif" || ext == ".aiff" || ext == ".aifc")
        return Kind::aiff;
    if (ext == ".flac")
        return Kind::flac;
    if (ext == ".ogg" || ext == ".oga")
        return Kind::vorbis;
    if (ext == ".opus")
        return Kind::opus;
    if (ext == ".mp3")
        return Kind::mp3;
    return std::nullopt;
}

std::optional<SoundFileFormat::Kind> SoundFileFormat::fromSndfile (int format)
{
    // libsndfile packs container and encoding into one int, and the two masks separate them.
    const auto subtype = format & SF_FORMAT_SUBMASK;
    switch (format & SF_FORMAT_TYPEMASK)
    {
    case SF_FORMAT_WAV:
        return Kind::wav;
    case SF_FORMAT_WAVEX:
        return Kind::wavex;
    case SF_FORMAT_W64:
        return Kind::w64;
    case SF_FORMAT_RF64:
        return Kind::rf64;
    case SF_FORMAT_AIFF:
        return Kind::aiff;
    case SF_FORMAT_FLAC:
        return Kind::flac;
    case SF_FORMAT_OGG:
        // Ogg is a container for several codecs, so the encoding decides; FLAC inside Ogg, for
        // one, gives std::nullopt.
        if (subtype == SF_FORMAT_VORBIS)
            return Kind::vorbis;
        if (subtype == SF_FORMAT_OPUS)
            return Kind::opus;
        return std::nullopt;
    case SF_FORMAT_MPEG:
        return Kind::mp3;
    default:
        return std::nullopt;
    }
}

SoundFileFormat::Depth SoundFileFormat::depthOfSndfile (int format)
{
    switch (format & SF_FORMAT_SUBMASK)
    {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
        return {8, false, false};
    case SF_FORMAT_PCM_16:
        return {16, false, false};
    case SF_FORMAT_PCM_24:
        return {24, false, false};
    case SF_FORMAT_PCM_32:
        return {32, false, false};
    case SF_FORMAT_FLOAT:
        return {32, true, false};
    case SF_FORMAT_DOUBLE:
        return {64, true, false};
    default:
        // Vorbis, Opus, MPEG and the companded or ADPCM encodings: decoded to
        // floats, with no depth of their own to keep.
        return {0, false, true};
    }
}

// Lossy kinds go only with a lossy depth, and the reverse. 24-bit into MP3 is false, and so is the
// depth of an MP3 input into WAV, for which another depth has to be picked.
bool SoundFileFormat::canHold (Kind kind, Depth depth)
{
    if (isLossy (kind))
        return depth.lossy;
    if (depth.lossy)
        return false;
    // A float depth fails even when its size is in the list, so 32f does not pass as 32-bit
    // integer.
    const auto integer = [&depth] (std::initializer_list<int> bits)
    { return !depth.isFloat && std::find (bits.begin(), bits.end(), depth.bits) != bits.end(); };

    switch (kind)
    {
    case Kind::wav:
    case Kind::wavex:
    case Kind::w64:
    case Kind::rf64:
        return integer ({8, 16, 24, 32}) || (depth.isFloat && depth.bits == 32);
    case Kind::aiff:
        // Float samples need AIFF-C, which not every reader of .aiff files
        // takes; plain AIFF holds integers.
        return integer ({8, 16, 24, 32});
    case Kind::flac:
        return integer ({8, 16, 24});
    default:
        return false;
    }
}

// Kept in step with canHold() by hand. 8-bit is left out: canHold() takes it, as an input may have
// it, but --bits does not offer it.
juce::String SoundFileFormat::depthsOf (Kind kind)
{
    switch (kind)
    {
    case Kind::aiff:
        return "16, 24 or 32";
    case Kind::flac:
        return "16 or 24";
    case Kind::vorbis:
    case Kind::opus:
    case Kind::mp3:
        return "none: it is a lossy format";
    default:
        return "16, 24, 32 or 32f";
    }
}

// An empty string means the rate is accepted, and kinds other than Opus and MP3 are not restricted
// here. 44100 Hz gets a message for Opus and none for MP3.
juce::String SoundFileFormat::rateProblem (Kind kind, int sampleRate)
{
    const auto among = [sampleRate] (std::initializer_list<int> rates)
    { return std::find (rates.begin(), rates.end(), sampleRate) != rates.end(); };
    if (kind == Kind::opus && !among ({8000, 12000, 16000, 24000, 48000}))
        return "Opus takes only 8000, 12000, 16000, 24000 and 48000 Hz, not " + juce::String (sampleRate) + " Hz";
    if (kind == Kind::mp3 && !among ({8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000}))
        return "MP3 takes only 8000 to 48000 Hz at the standard rates, not " + juce::String (sampleRate) + " Hz";
    return {};
}

int SoundFileFormat::toSndfile (Kind kind, Depth depth)
{
    int major = 0;
    switch (kind)
    {
    case Kind::wav:
        major = SF_FORMAT_WAV;
        break;
    case Kind::wavex:
        major = SF_FORMAT_WAVEX;
        break;
    case Kind::w64:
        major = SF_FORMAT_W64;
        break;
    case Kind::rf64:
        major = SF_FORMAT_RF64;
        break;
    case Kind::aiff:
        major = SF_FORMAT_AIFF;
        break;
    case Kind::flac:
        major = SF_FORMAT_FLAC;
        break;
    // The lossy kinds return at once with a fixed encoding; depth plays no part.
    case Kind::vorbis:
        return SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    case Kind::opus:
        return SF_FORMAT_OGG | SF_FORMAT_OPUS;
    case Kind::mp3:
        return SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
    }

    // The size is not looked at: float becomes 32-bit, the one float size canHold() admits.
    if (depth.isFloat)
        return major | SF_FORMAT_FLOAT;
    switch (depth.bits)
    {
    case 8:
        // WAV stores 8-bit samples unsigned, the others signed.
        return major | ((kind == Kind::wav || kind == Kind::wavex || kind == Kind::w64 || kind == Kind::rf64)
                            ? SF_FORMAT_PCM_U8
                            : SF_FORMAT_PCM_S8);
    case 16:
        return major | SF_FORMAT_PCM_16;
    case 32:
        return major | SF_FORMAT_PCM_32;
    // Sizes not listed land here too, so a lossy depth, whose bits are 0, would come out as
    // 24-bit.
    default:
        return major | SF_FORMAT_PCM_24;
    }
}

juce::String SoundFileFormat::allOptionNames()
{
    juce::StringArray names;
    for (const auto kind : allKinds)
        names.add (optionName (kind));
    return names.joinIntoString (", ");
}

} // namespace kestrune
