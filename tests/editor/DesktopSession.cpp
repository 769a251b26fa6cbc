/*
 * Steers and observes the private test desktop: it switches the appearance through the settings
 * daemon, steps the JUCE message loop by hand and reads window pixels back from the X server. The
 * other waits all end up in pumpUntil(), which dispatches one message at a time on the calling
 * thread, so timers, X events and repaints make progress while a test sits in it. The free
 * functions at the end compare colours, build mouse events and paint a component into an image
 * without a window.
 */
#include "DesktopSession.h"

#include <csignal>
#include <cstdlib>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace juce
{
// The Linux message loop's single step (the public loops need modal loops,
// which the build disables).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace kestrune::test
{

bool DesktopSession::available()
{
    return std::getenv ("KESTRUNE_XSETTINGS_CONF") != nullptr && std::getenv ("DISPLAY") != nullptr;
}

bool DesktopSession::setDarkAppearance (bool dark)
{
    const auto* conf = std::getenv ("KESTRUNE_XSETTINGS_CONF");
    const auto* pid = std::getenv ("KESTRUNE_XSETTINGSD_PID");
    // Needs the daemon's pid as well, which available() does not look at.
    if (conf == nullptr || pid == nullptr)
        return false;

    juce::File (conf).replaceWithText (juce::String ("Net/ThemeName \"") + (dark ? "Adwaita-dark" : "Adwaita") +
                                       "\"\n");
    // On a loaded machine a reload can be missed; the signal is repeated
    // until the framework reports the new appearance.
    const auto reported = [dark] { return juce::Desktop::getInstance().isDarkModeActive() == dark; };
    // The theme is on disk before the first signal, because SIGHUP makes the daemon read the file
    // again. Five waits of 2000 ms bound a failure at about ten seconds; if the framework already
    // reports the wanted appearance, the first wait ends at once.
    for (int attempt = 0; attempt < 5; ++attempt)
    {
        ::kill ((pid_t)juce::String (pid).getIntValue(), SIGHUP);
        if (pumpUntil (reported, 2000))
            return true;
    }
    return false;
}

void DesktopSession::pump (int ms)
{
    pumpUntil ([] { return false; }, ms);
}

bool DesktopSession::pumpUntil (const std::function<bool()>& done, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32)timeoutMs;
    // The condition is tested before the clock, so a condition that already holds succeeds even
    // with a time-out of 0.
    while (!done())
    {
        if (juce::Time::getMillisecondCounter() >= end)
            return false;
        if (!juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
    }
    return true;
}

bool DesktopSession::runQueuedMessages (int timeoutMs)
{
    // The flag is shared with the posted message, which may still run after a time-out has ended
    // this call.
    auto delivered = std::make_shared<bool> (false);
    juce::MessageManager::callAsync ([delivered] { *delivered = true; });
    return pumpUntil ([delivered] { return *delivered; }, timeoutMs);
}

juce::Image DesktopSession::grabWindow (juce::Component& onDesktop)
{
    auto* peer = onDesktop.getPeer();
    if (peer == nullptr)
        return {};

    auto* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return {};

    const auto window = (::Window) (juce::pointer_sized_uint)peer->getNativeHandle();
    XWindowAttributes attributes{};
    juce::Image result;
    // Reading a window that is not mapped yet is an X protocol error.
    if (XGetWindowAttributes (display, window, &attributes) == 0 || attributes.map_state != IsViewable)
    {
        XCloseDisplay (display);
        return result;
    }
    if (auto* xImage = XGetImage (display, window, 0, 0, (unsigned)attributes.width, (unsigned)attributes.height,
                                  AllPlanes, ZPixmap))
    {
        // If XGetImage fails, this is skipped and the caller gets the same null image as for a
        // missing peer or an unmapped window.
        result = juce::Image (juce::Image::RGB, attributes.width, attributes.height, false);
        for (int y = 0; y < attributes.height; ++y)
            for (int x = 0; x < attributes.width; ++x)
            {
                // Reads the pixel as 0xRRGGBB: 0x336699 gives red 0x33, green 0x66 and blue 0x99.
                const auto pixel = XGetPixel (xImage, x, y);
                result.setPixelAt (x, y,
                                   juce::Colour ((juce::uint8) ((pixel >> 16) & 0xff),
                                                 (juce::uint8) ((pixel >> 8) & 0xff), (juce::uint8) (pixel & 0xff)));
            }
        XDestroyImage (xImage);
    }
    XCloseDisplay (display);
    return result;
}

juce::Colour blend (juce::Colour bg, juce::Colour ink, float coverage)
{
    return bg.overlaidWith (ink.withMultipliedAlpha (coverage));
}

bool near (juce::Colour a, juce::Colour b, int tolerance)
{
    return std::abs ((int)a.getRed() - (int)b.getRed()) <= tolerance &&
           std::abs ((int)a.getGreen() - (int)b.getGreen()) <= tolerance &&
           std::abs ((int)a.getBlue() - (int)b.getBlue()) <= tolerance;
}

juce::MouseEvent mouseEvent (juce::Component& c, juce::Point<float> at, int clicks)
{
    const auto now = juce::Time::getCurrentTime();
    // Press and event share one position and time, so the event carries no drag distance; the
    // empty modifiers mean no button or key is held.
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), at, {}, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                             &c, &c, now, at, now, clicks, false);
}

juce::Image render (juce::Component& c, juce::Colour background)
{
    juce::Image image (juce::Image::ARGB, c.getWidth(), c.getHeight(), true);
    juce::Graphics g (image);
    g.fillAll (background);
    c.paintEntireComponent (g, true);
    return image;
}

} // namespace kestrune::test
