#pragma once

#include <juce_core/juce_core.h>

namespace kestrune
{

// Opens an https address in the user's browser: xdg-open runs as a child
// process with the address as its one argument. No shell reads the address,
// and it is never taken for a local file, as JUCE's launchInDefaultBrowser
// does with an address that also names an executable below the working
// folder ("https://host/x" is the relative path "https:/host/x").
class BrowserLauncher
{
public:
    // False, with nothing started, for anything but an https address, or
    // when xdg-open could not be started.
    static bool open (const juce::String& address);
};

} // namespace kestrune
