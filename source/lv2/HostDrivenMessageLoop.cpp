#include "lv2/HostDrivenMessageLoop.h"

// For JUCE's X display (XWindowSystem, X11Symbols), to drain Xlib's queue.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>
// After JUCE's headers, which it needs.
#include <juce_events/native/juce_linux_EventLoopInternal.h>

namespace juce
{
// JUCE's Linux message queue: handles one pending message or file-descriptor
// event and reports whether there was one (juce_linux_Messaging.cpp).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace kestrune
{

namespace
{
int openUis = 0;
}

void HostDrivenMessageLoop::acquire()
{
    if (openUis++ == 0)
        juce::initialiseJuce_GUI();
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
}

void HostDrivenMessageLoop::release()
{
    if (--openUis == 0)
        juce::shutdownJuce_GUI();
}

void HostDrivenMessageLoop::dispatchPending()
{
    // The thread the host calls from is the message thread while it does.
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    // Xlib reads the server's events into a queue of its own whenever it
    // talks to the server (a paint's sync, a property query), and then the
    // connection is no longer readable: JUCE's run loop, which waits for the
    // descriptor, leaves them there until the server sends something else,
    // so a click waits for the next repaint. The display's handler takes
    // events only while Xlib has some, so it runs on every idle call.
    if (auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating())
        if (auto* display = windowSystem->getDisplay())
            juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (
                juce::X11Symbols::getInstance()->xConnectionNumber (display));
    // Bounded, so that a UI that keeps posting messages cannot hold the
    // host's UI thread: what is left waits for the next idle call.
    for (int i = 0; i < 1000; ++i)
        if (!juce::dispatchNextMessageOnSystemQueue (true))
            return;
}

} // namespace kestrune
