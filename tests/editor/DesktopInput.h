#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace kestrune::test
{

// Input as a user's hand gives it, on the desktop of with-x-server.sh: events
// made by the X server itself (XTEST), which reach the windows through the
// ordinary event path. Each call returns once the server has taken the
// event; settle() lets the framework handle it.
class DesktopInput
{
public:
    static void movePointer (juce::Point<int> screen);
    // Moves in steps of at most `step` pixels, as a hand drags.
    static void dragPointer (juce::Point<int> from, juce::Point<int> to, int step = 4);
    // Button 1 left, 3 right, 4 wheel up, 5 wheel down.
    static void button (int number, bool down);
    static void click (int number = 1);
    // A key by its X keysym name ("Up", "Home", "Return", "Shift_L", "a").
    static void key (const char* keysym, bool down);
    static void tap (const char* keysym);
    // Types plain ASCII text key by key (US keyboard levels).
    static void type (const juce::String& text);
    // Dispatches messages until the queue has stayed empty for a while.
    static bool settle (int timeoutMs = 3000);
};

// The screen position of a point of `c` in its local units.
juce::Point<int> onScreen (juce::Component& c, juce::Point<float> local);

} // namespace kestrune::test
