/*
 * Builds the editor's fonts at an em size and turns a finished font back into that size. textFont
 * resolves an installed face once per asked style, lets fontconfig find its file and keeps the
 * metrics; wideFont reads them from the embedded font data on each call. Both record the metrics
 * under the typeface's name and style in one locked cache. pointHeight relies on that entry, so it
 * can undo the scaling only for faces that have already been recorded.
 */
#include "editor/Typography.h"

#include "BinaryData.h"
#include "editor/EmbeddedFonts.h"

#include <fontconfig/fontconfig.h>

#include <map>
#include <utility>

// JUCE 7 on Linux has no FontOptions, no point heights in the sense of design
// tools (its withPointHeight scales by the ascent), no substitution for a
// missing family and no static GlyphArrangement measuring helpers. This file
// is the one place that supplies them: an em-sized point height read from the
// font file's own metrics, the framework's default sans-serif family as the
// substitute, and one-line measuring.

namespace kestrune::ui
{
namespace
{

// Font files store numbers high byte first, so they are assembled byte by byte, whatever the
// machine's own order or the pointer's alignment. The caller checks the bounds.
int readU16 (const juce::uint8* p) noexcept
{
    return (p[0] << 8) | p[1];
}
// The step through int16 restores the sign: the bytes FF 38 read as 65336 and become -200, as a
// descender below the baseline needs.
int readS16 (const juce::uint8* p) noexcept
{
    return (int)(juce::int16)readU16 (p);
}
juce::uint32 readU32 (const juce::uint8* p) noexcept
{
    // Each byte is widened to unsigned before its shift, since a top byte of 0x80 or more moved up
    // 24 bits would not fit a signed int.
    return ((juce::uint32)p[0] << 24) | ((juce::uint32)p[1] << 16) | ((juce::uint32)p[2] << 8) | p[3];
}

constexpr const char* kTextFamily = "Helvetica Neue";

// Metrics per typeface name and style, filled as fonts are made; message
// thread only, but guarded since a host may paint from several threads.
struct MetricsCache
{
    juce::CriticalSection lock;
    std::map<std::pair<juce::String, juce::String>, FontFileMetrics> entries;
    std::map<juce::String, std::pair<juce::String, juce::String>> textFaces; // asked style -> family, style
};

MetricsCache& metricsCache()
{
    static MetricsCache cache;
    return cache;
}

void remember (const juce::String& name, const juce::String& style, FontFileMetrics metrics)
{
    auto& cache = metricsCache();
    const juce::ScopedLock sl (cache.lock);
    // Invalid metrics are stored too, so a face whose file could not be read is not searched for
    // again each time textFont asks for it.
    cache.entries[{name, style}] = metrics;
}

bool lookUp (const juce::String& name, const juce::String& style, FontFileMetrics& metrics)
{
    auto& cache = metricsCache();
    const juce::ScopedLock sl (cache.lock);
    const auto it = cache.entries.find ({name, style});
    if (it == cache.entries.end())
        return false;
    metrics = it->second;
    return true;
}

// Finds the file of one installed family and style through fontconfig and
// reads its metrics.
FontFileMetrics systemFontMetrics (const juce::String& family, const juce::String& style)
{
    FontFileMetrics metrics;
    auto* pattern = FcPatternCreate();
    FcPatternAddString (pattern, FC_FAMILY, reinterpret_cast<const FcChar8*> (family.toRawUTF8()));
    // Without a style the pattern matches every face of the family, and the first readable one
    // supplies the metrics.
    if (style.isNotEmpty())
        FcPatternAddString (pattern, FC_STYLE, reinterpret_cast<const FcChar8*> (style.toRawUTF8()));
    auto* objects = FcObjectSetBuild (FC_FILE, FC_INDEX, nullptr);
    auto* fonts = FcFontList (nullptr, pattern, objects);

    for (int i = 0; fonts != nullptr && i < fonts->nfont && !metrics.isValid(); ++i)
    {
        FcChar8* file = nullptr;
        int index = 0;
        if (FcPatternGetString (fonts->fonts[i], FC_FILE, 0, &file) != FcResultMatch)
            continue;
        FcPatternGetInteger (fonts->fonts[i], FC_INDEX, 0, &index);
        // readFontFileMetrics reads the first face of a collection, so for a later face it would
        // return another face's metrics.
        if (index != 0)
            continue;
        juce::MemoryBlock data;
        if (juce::File (juce::CharPointer_UTF8 (reinterpret_cast<const char*> (file))).loadFileAsData (data))
            metrics = readFontFileMetrics (data.getData(), data.getSize());
    }

    // The file names read above belong to the patterns in this set, so it must outlive the loop.
    if (fonts != nullptr)
        FcFontSetDestroy (fonts);
    FcObjectSetDestroy (objects);
    FcPatternDestroy (pattern);
    return metrics;
}

// Only whole names match, ignoring case. "Bold Italic" gives -1, which keeps slanted faces out of
// the nearest-weight search.
int styleWeight (const juce::String& style)
{
    static const std::pair<const char*, int> weights[] = {
        {"Thin", 100},   {"ExtraLight", 200}, {"Light", 300}, {"Book", 400},  {"Regular", 400}, {"Roman", 400},
        {"Medium", 500}, {"SemiBold", 600},   {"Bold", 700},  {"Heavy", 800}, {"Black", 900},
    };
    for (auto& w : weights)
        if (style.equalsIgnoreCase (w.first))
            return w.second;
    return -1;
}

// The family "Helvetica Neue" when installed, else the framework's default
// sans-serif typeface; the style as asked when the family has it, else the
// upright style nearest in weight.
std::pair<juce::String, juce::String> resolveTextFace (const juce::String& style)
{
    auto family = juce::String (kTextFamily);
    // JUCE's default sans-serif name is a placeholder; the typeface it resolves to gives the real
    // family name that the style list and fontconfig need.
    if (!juce::Font::findAllTypefaceNames().contains (family))
        family = juce::Font::getDefaultTypefaceForFont (
                     juce::Font (juce::Font::getDefaultSansSerifFontName(), "Regular", 10.0f))
                     ->getName();

    const auto styles = juce::Font::findAllTypefaceStyles (family);
    if (style.isEmpty() || styles.contains (style, true))
        return {family, style};

    const auto wanted = styleWeight (style);
    juce::String best;
    int bestDistance = 0;
    for (auto& candidate : styles)
    {
        const auto weight = styleWeight (candidate);
        if (weight < 0)
            continue;
        // The strict comparison lets the first of two equally near styles win: for "Medium" (500),
        // "Regular" (400) and "SemiBold" (600) are both 100 away, so the order of the list
        // decides.
        const auto distance = std::abs (weight - wanted);
        if (best.isEmpty() || distance < bestDistance)
        {
            best = candidate;
            bestDistance = distance;
        }
    }
    return {family, best.isNotEmpty() ? best : style};
}

// JUCE's height spans ascent plus descent, so the em size is scaled up to it: with 1000 units per
// em, ascender 900 and descender -200, size 10 gives a height of 11. Without valid metrics JUCE's
// own point height stands in.
juce::Font withEmSize (const juce::Font& font, float size, FontFileMetrics metrics)
{
    if (!metrics.isValid())
        return font.withPointHeight (size);
    return font.withHeight (size * metrics.heightPerEm());
}

} // namespace

FontFileMetrics readFontFileMetrics (const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const juce::uint8*> (data);
    FontFileMetrics metrics;
    if (bytes == nullptr || size < 12)
        return metrics;

    std::size_t offset = 0;
    if (readU32 (bytes) == 0x74746366u) // 'ttcf': take the first face of the collection
    {
        if (size < 16)
            return metrics;
        // The collection header holds the offset of its first face at byte 12; from there the
        // layout is that of a single font.
        offset = readU32 (bytes + 12);
        if (offset + 12 > size)
            return metrics;
    }

    const auto numTables = (std::size_t)readU16 (bytes + offset + 4);
    FontFileMetrics found;
    for (std::size_t i = 0; i < numTables; ++i)
    {
        // The table records follow the 12-byte header at 16 bytes each, so in a plain font record
        // 2 starts at byte 44. A directory that runs past the data makes the whole result invalid,
        // even if both tables were already found.
        const auto record = offset + 12 + 16 * i;
        if (record + 16 > size)
            return metrics;
        const auto tag = readU32 (bytes + record);
        // Table offsets count from the start of the file, also inside a collection, so the face's
        // own offset is not added.
        const auto tableOffset = (std::size_t)readU32 (bytes + record + 8);
        if (tag == 0x68656164u && tableOffset + 20 <= size) // 'head'
            found.unitsPerEm = readU16 (bytes + tableOffset + 18);
        if (tag == 0x68686561u && tableOffset + 8 <= size) // 'hhea'
        {
            found.ascender = readS16 (bytes + tableOffset + 4);
            found.descender = readS16 (bytes + tableOffset + 6);
        }
    }
    return found.isValid() ? found : metrics;
}

juce::Font textFont (float size, const char* style)
{
    const auto asked = style != nullptr ? juce::String (style) : juce::String();
    auto& cache = metricsCache();
    std::pair<juce::String, juce::String> face;
    FontFileMetrics metrics;
    {
        const juce::ScopedLock sl (cache.lock);
        const auto it = cache.textFaces.find (asked);
        if (it != cache.textFaces.end())
        {
            face = it->second;
            // The entry exists, because the metrics are remembered before the face is entered in
            // textFaces.
            metrics = cache.entries[face];
        }
    }
    // An empty family means the style was not cached. The slow search runs without the lock, so
    // two threads may both do it; they store the same kind of entry and neither waits for the
    // other's file access.
    if (face.first.isEmpty())
    {
        face = resolveTextFace (asked);
        metrics = systemFontMetrics (face.first, face.second);
        remember (face.first, face.second, metrics);
        const juce::ScopedLock sl (cache.lock);
        cache.textFaces[asked] = face;
    }
    // The height of 10 is only a starting value, which withEmSize replaces.
    return withEmSize (juce::Font (face.first, face.second, 10.0f), size, metrics);
}

juce::Font wideFont (float size)
{
    juce::SharedResourcePointer<EmbeddedFonts> fonts;
    if (fonts->typeface == nullptr)
        return juce::Font().withPointHeight (size);

    const auto metrics = readFontFileMetrics (BinaryData::ArchivoExpandedBlack_ttf,
                                              (std::size_t)BinaryData::ArchivoExpandedBlack_ttfSize);
    juce::Font font (fonts->typeface);
    // Recorded so that pointHeight can later find the metrics from the font alone.
    remember (font.getTypefaceName(), font.getTypefaceStyle(), metrics);
    return withEmSize (font, size, metrics);
}

// Inverts withEmSize: a height of 11 at 1.1 per em gives 10 again. Unknown or invalid metrics fall
// back to JUCE's point height, matching the fallback used when the font was made.
float pointHeight (const juce::Font& font)
{
    FontFileMetrics metrics;
    if (lookUp (font.getTypefaceName(), font.getTypefaceStyle(), metrics) && metrics.isValid())
        return font.getHeight() / metrics.heightPerEm();
    return font.getHeightInPoints();
}

// The baseline lies at y = 0, so the part of the box above it has negative y. The count of -1
// takes in all glyphs.
juce::Rectangle<float> stringBounds (const juce::Font& font, const juce::String& text)
{
    juce::GlyphArrangement arrangement;
    arrangement.addLineOfText (font, text, 0.0f, 0.0f);
    return arrangement.getBoundingBox (0, -1, true);
}

} // namespace kestrune::ui
