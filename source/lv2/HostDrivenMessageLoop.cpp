#include "lv2/HostDrivenMessageLoop.h"

#include <juce_gui_basics/juce_gui_basics.h>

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
    // Bounded, so that a UI that keeps posting messages cannot hold the
    // host's UI thread: what is left waits for the next idle call.
    for (int i = 0; i < 1000; ++i)
        if (!juce::dispatchNextMessageOnSystemQueue (true))
            return;
}

} // namespace kestrune
