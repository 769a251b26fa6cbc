#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstddef>

namespace kestrune::ui
{

// The vertical metrics of a TrueType/OpenType file, in font units, as
// FreeType reports them (the hhea ascender and descender).
struct FontFileMetrics
{
    int unitsPerEm = 0;
    int ascender = 0;
    int descender = 0; // negative below the baseline

    bool isValid() const noexcept { return unitsPerEm > 0 && ascender - descender > 0; }

    // The framework's font height (ascent plus descent) of a font whose em is
    // one pixel.
    float heightPerEm() const noexcept { return (float)(ascender - descender) / (float)unitsPerEm; }
};

// Reads the metrics of the first face of an sfnt file or collection; an
// invalid result for anything else.
FontFileMetrics readFontFileMetrics (const void* data, std::size_t size);

// The system sans-serif "Helvetica Neue" (or the framework's substitute) at
// `size` points (em size) in the style `style` ("Regular", "Medium", "Bold";
// null or empty for none).
juce::Font textFont (float size, const char* style);

// The embedded display typeface at `size` points (em size).
juce::Font wideFont (float size);

// The em size of `font` in pixels: the point height the font was made with.
float pointHeight (const juce::Font& font);

// The union of the glyph boxes of `text` laid out on one line, whitespace
// included.
juce::Rectangle<float> stringBounds (const juce::Font& font, const juce::String& text);

} // namespace kestrune::ui
