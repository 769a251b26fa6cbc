#include "editor/EmbeddedFonts.h"

#include "BinaryData.h"

namespace kestrune::ui
{

EmbeddedFonts::EmbeddedFonts() :
    typeface (juce::Typeface::createSystemTypefaceFor (BinaryData::ArchivoExpandedBlack_ttf,
                                                       (size_t)BinaryData::ArchivoExpandedBlack_ttfSize))
{
    // On Linux the framework hands back an empty typeface, without a name,
    // when FreeType cannot read the data.
    if (typeface != nullptr && typeface->getName().isEmpty())
        typeface = nullptr;
}

} // namespace kestrune::ui
