#pragma once

#include <juce_core/juce_core.h>

namespace kestrune
{

/** Starts a private Xvfb server with an XSETTINGS daemon (xsettingsd, light
    theme) the first time it is needed and points DISPLAY at it; both stop
    when the test program ends. Call before anything opens the X display.
    Returns false if the server did not start. */
bool ensureXvfbDisplay();

/** Makes the private server's XSETTINGS daemon report a dark theme or a light
    one; clients hear of the change through their X connection. Returns false
    when there is no server or daemon to tell. */
bool setDarkAppearance (bool dark);

} // namespace kestrune
