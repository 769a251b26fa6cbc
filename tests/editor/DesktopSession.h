#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <functional>

namespace kestrune::test
{

// The desktop the editor tests run on: the private X server and XSETTINGS
// daemon started by with-x-server.sh. Switches the system appearance for
// real, runs the message loop and reads back what a window shows on screen.
class DesktopSession
{
public:
    // True when the process runs under with-x-server.sh.
    static bool available();

    // Rewrites Net/ThemeName ("Adwaita-dark" or "Adwaita"), signals the
    // daemon and runs the message loop until the framework reports the new
    // appearance; false on a time-out.
    static bool setDarkAppearance (bool dark);

    // Dispatches messages (timers, X events, repaints) for `ms` milliseconds.
    static void pump (int ms);

    // Dispatches messages until `done` holds or `timeoutMs` has passed.
    static bool pumpUntil (const std::function<bool()>& done, int timeoutMs);

    // Dispatches messages until every message posted before the call has
    // run: one posted now comes back through the same queue behind them.
    // False on a time-out.
    static bool runQueuedMessages (int timeoutMs);

    // The pixels of a component's own window as the X server holds them.
    static juce::Image grabWindow (juce::Component& onDesktop);
};

// Colour of `ink` drawn over `bg` with `coverage` (0 ... 1) of a pixel.
juce::Colour blend (juce::Colour bg, juce::Colour ink, float coverage = 1.0f);

// True when every channel of `a` and `b` differs by at most `tolerance`.
bool near (juce::Colour a, juce::Colour b, int tolerance = 3);

// A mouse event of the main mouse source on `c` at `at` (its local pixels).
juce::MouseEvent mouseEvent (juce::Component& c, juce::Point<float> at, int clicks);

// Renders a component (and its children) at its own size over `background`.
juce::Image render (juce::Component& c, juce::Colour background);

} // namespace kestrune::test

#define EXPECT_PIXEL(image, x, y, colour)                                                                              \
    EXPECT_TRUE (kestrune::test::near ((image).getPixelAt (x, y), colour))                                             \
        << "at (" << (x) << ", " << (y) << "): " << (image).getPixelAt (x, y).toDisplayString (false) << " expected "  \
        << (colour).toDisplayString (false)
