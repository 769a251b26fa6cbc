#pragma once

namespace kestrune
{

// JUCE's message loop inside a host's UI thread, for the LV2 UI: the host
// calls each UI's idle function, which dispatches what is pending and
// returns, so the UI needs no message thread of its own. The first UI to open
// initialises JUCE's GUI and makes the calling thread the message thread;
// the last to close shuts it down again, which stops JUCE's timer thread and
// closes its X display, so nothing of the UI keeps running after cleanup.
// Every call comes from the host's UI thread.
class HostDrivenMessageLoop
{
public:
    static void acquire();
    static void release();
    static void dispatchPending();
};

} // namespace kestrune
