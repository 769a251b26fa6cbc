#include "DesktopInput.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace juce
{
// The Linux message loop's single step.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace kestrune::test
{
namespace
{

// The connection the fake input goes through, open for the process.
Display* inputDisplay()
{
    static Display* display = XOpenDisplay (nullptr);
    return display;
}

// Once the server has answered a round trip, it has processed every request
// sent before it.
void syncServer (Display* d)
{
    XSync (d, False);
}

} // namespace

void DesktopInput::movePointer (juce::Point<int> screen)
{
    if (auto* d = inputDisplay())
    {
        XTestFakeMotionEvent (d, -1, screen.x, screen.y, CurrentTime);
        syncServer (d);
    }
    settle();
}

void DesktopInput::dragPointer (juce::Point<int> from, juce::Point<int> to, int step)
{
    const auto distance = from.getDistanceFrom (to);
    const auto steps = std::max (1, (distance + step - 1) / step);
    for (int i = 1; i <= steps; ++i)
        movePointer (from + (to - from) * i / steps);
}

void DesktopInput::button (int number, bool down)
{
    if (auto* d = inputDisplay())
    {
        XTestFakeButtonEvent (d, (unsigned)number, down ? True : False, CurrentTime);
        syncServer (d);
    }
    settle();
}

void DesktopInput::click (int number)
{
    if (auto* d = inputDisplay())
    {
        XTestFakeButtonEvent (d, (unsigned)number, True, CurrentTime);
        XTestFakeButtonEvent (d, (unsigned)number, False, CurrentTime);
        syncServer (d);
    }
    settle();
}

void DesktopInput::key (const char* keysym, bool down)
{
    if (auto* d = inputDisplay())
    {
        const auto code = XKeysymToKeycode (d, XStringToKeysym (keysym));
        XTestFakeKeyEvent (d, code, down ? True : False, CurrentTime);
        syncServer (d);
    }
    settle();
}

void DesktopInput::tap (const char* keysym)
{
    if (auto* d = inputDisplay())
    {
        const auto code = XKeysymToKeycode (d, XStringToKeysym (keysym));
        XTestFakeKeyEvent (d, code, True, CurrentTime);
        XTestFakeKeyEvent (d, code, False, CurrentTime);
        syncServer (d);
    }
    settle();
}

void DesktopInput::type (const juce::String& text)
{
    for (auto c : text)
    {
        juce::String name;
        switch (c)
        {
        case ' ':
            name = "space";
            break;
        case '-':
            name = "minus";
            break;
        case '+':
            name = "plus";
            break;
        case '.':
            name = "period";
            break;
        case '%':
            name = "percent";
            break;
        default:
            name = juce::String::charToString (c);
            break;
        }
        const auto shifted = c == '+' || c == '%' || (c >= 'A' && c <= 'Z');
        if (shifted)
            key ("Shift_L", true);
        tap (name.toRawUTF8());
        if (shifted)
            key ("Shift_L", false);
    }
}

bool DesktopInput::settle (int timeoutMs)
{
    // The server has sent the events by the time it answered the round trip;
    // the framework reads them from its own connection. A few empty passes
    // of its queue in a row mean they have all been handled (the editor's
    // timers keep posting, so the queue is never empty for long).
    int quiet = 0;
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32)timeoutMs;
    while (quiet < 3)
    {
        if (juce::Time::getMillisecondCounter() >= end)
            return false;
        if (juce::dispatchNextMessageOnSystemQueue (true))
            quiet = 0;
        else
        {
            ++quiet;
            juce::Thread::sleep (1);
        }
    }
    return true;
}

juce::Point<int> onScreen (juce::Component& c, juce::Point<float> local)
{
    return c.localPointToGlobal (local).roundToInt();
}

} // namespace kestrune::test
