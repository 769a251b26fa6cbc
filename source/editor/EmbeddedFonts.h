#pragma once

#include <juce_graphics/juce_graphics.h>

namespace kestrune::ui
{

// Holds the embedded display typeface (Archivo Expanded Black) registered for
// as long as any SharedResourcePointer to it lives.
struct EmbeddedFonts
{
    EmbeddedFonts();

    juce::Typeface::Ptr typeface; // null when the platform refused the font data
};

} // namespace kestrune::ui
