/*
 * Chooses between two constant palettes by JUCE's dark-mode state, returning a reference.
 */
#include "editor/Palette.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace kestrune::ui
{

const Palette& currentPalette()
{
    return juce::Desktop::getInstance().isDarkModeActive() ? kDark : kLight;
}

} // namespace kestrune::ui
