#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace kestrune
{

// The audio file formats the renderer reads and writes, and how each maps onto
// libsndfile's major formats and sample encodings.
class SoundFileFormat
{
public:
    enum class Kind
    {
        wav,
        wavex,
        w64,
        rf64,
        aiff,
        flac,
        vorbis,
        opus,
        mp3
    };

    // How samples are stored: an integer or float depth for the PCM formats,
    // or a lossy codec that has none.
    struct Depth
    {
        int bits = 24;
        bool isFloat = false;
        bool lossy = false;

        bool operator== (const Depth& other) const
        {
            return bits == other.bits && isFloat == other.isFloat && lossy == other.lossy;
        }
        juce::String describe() const;
    };

    static constexpr Kind allKinds[] = {Kind::wav,  Kind::wavex,  Kind::w64,  Kind::rf64, Kind::aiff,
                                        Kind::flac, Kind::vorbis, Kind::opus, Kind::mp3};

    // The name --format takes ("wav", "ogg", ...) and the one the summary shows.
    static juce::String optionName (Kind kind);
    static juce::String displayName (Kind kind);
    static std::optional<Kind> fromOptionName (const juce::String& name);

    // The format a file name's extension asks for; std::nullopt for a name
    // without one or with an extension that names no format written here.
    static std::optional<Kind> fromExtension (const juce::String& fileName);

    // The format and depth of a file libsndfile opened; std::nullopt for a
    // major format the renderer does not handle.
    static std::optional<Kind> fromSndfile (int format);
    static Depth depthOfSndfile (int format);

    static bool isLossy (Kind kind) { return kind == Kind::vorbis || kind == Kind::opus || kind == Kind::mp3; }

    // True when kind can store samples of that depth.
    static bool canHold (Kind kind, Depth depth);
    // The depths --bits may name for kind, for messages ("16, 24 or 32").
    static juce::String depthsOf (Kind kind);

    // Why kind cannot be written at sampleRate, or an empty string when it
    // can: Opus and MP3 take only a few rates.
    static juce::String rateProblem (Kind kind, int sampleRate);

    // libsndfile's format word for writing kind at depth (canHold must hold).
    static int toSndfile (Kind kind, Depth depth);

    // "wav, wavex, w64, ..." for messages and --help.
    static juce::String allOptionNames();
};

} // namespace kestrune
