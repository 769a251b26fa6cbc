#pragma once

#include <juce_core/juce_core.h>

namespace kestrune
{

/** Starts a private Xvfb server the first time it is needed and points
    DISPLAY at it; the server is stopped when the test program ends. Call
    before anything opens the X display. Returns false if no server started. */
bool ensureXvfbDisplay();

} // namespace kestrune
