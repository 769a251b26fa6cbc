/*
 * Wraps one Xlib connection for tests that look for a window by title, read its size and class,
 * and ask it to close. The constructor opens the connection and the destructor closes it. A failed
 * open leaves a null display, and the other methods need a live one, so isOpen has to be tested
 * first. A request about a window that has vanished gives an empty result: 0, -1, a zero size or
 * an empty string.
 */
#include "X11Session.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace kestrune::test
{

// The error handler belongs to the whole process, not to this connection, so it stays in force
// after the object is gone.
X11Session::X11Session (const std::string& displayName) : display (XOpenDisplay (displayName.c_str()))
{
    // Windows come and go while the tree is read (the app's own, and those of
    // an app that has just ended): a request about a vanished window fails
    // and is answered as "not found", instead of Xlib's default of exiting.
    XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });

    // A window manager creates these atoms before any application starts;
    // JUCE only looks them up, and without them it ignores the close request.
    if (display != nullptr)
        for (const char* atom : {"WM_PROTOCOLS", "WM_DELETE_WINDOW", "WM_TAKE_FOCUS", "_NET_WM_PING"})
            XInternAtom (display, atom, False);
}

X11Session::~X11Session()
{
    if (display != nullptr)
        XCloseDisplay (display);
}

X11Session::WindowId X11Session::findWindow (const std::string& title, long processId) const
{
    return findBelow (DefaultRootWindow (display), title, processId);
}

long X11Session::processOf (WindowId window) const
{
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    long pid = -1;
    // Xlib hands over format 32 items as C longs, even where a long has 64 bits, hence the cast.
    if (XGetWindowProperty (display, window, XInternAtom (display, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL,
                            &type, &format, &count, &after, &data) == Success &&
        data != nullptr && format == 32 && count == 1)
        pid = *reinterpret_cast<const long*> (data);
    if (data != nullptr)
        XFree (data);
    return pid;
}

// Depth-first search: a child is tested before its own subtree, and the first match ends the loops
// on all levels. The parent itself is not tested.
X11Session::WindowId X11Session::findBelow (WindowId parent, const std::string& title, long processId) const
{
    Window root = 0, parentOfParent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree (display, parent, &root, &parentOfParent, &children, &count) == 0)
        return 0;

    WindowId found = 0;
    for (unsigned int i = 0; i < count && found == 0; ++i)
    {
        XTextProperty name{};
        XWindowAttributes attributes{};
        if (XGetWMName (display, children[i], &name) != 0 && name.value != nullptr)
        {
            // IsViewable also requires every ancestor to be mapped, so a hidden window with the
            // right title is passed over.
            if (title == reinterpret_cast<const char*> (name.value) &&
                XGetWindowAttributes (display, children[i], &attributes) != 0 && attributes.map_state == IsViewable)
                found = children[i];
            XFree (name.value);
        }
        if (found == 0)
            found = findBelow (children[i], title, processId);
    }
    if (children != nullptr)
        XFree (children);
    return found;
}

X11Session::Size X11Session::size (WindowId window) const
{
    XWindowAttributes attributes{};
    if (XGetWindowAttributes (display, window, &attributes) == 0)
        return {};
    return {attributes.width, attributes.height};
}

std::string X11Session::windowClass (WindowId window) const
{
    XClassHint hint{};
    if (XGetClassHint (display, window, &hint) == 0)
        return {};
    // Copied before the two strings, which Xlib allocated for the caller, are freed.
    std::string result = hint.res_class != nullptr ? hint.res_class : "";
    XFree (hint.res_name);
    XFree (hint.res_class);
    return result;
}

void X11Session::sendDeleteWindow (WindowId window) const
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom (display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = (long)XInternAtom (display, "WM_DELETE_WINDOW", False);
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers the event to the client that created the
    // window, whatever events it selected.
    XSendEvent (display, window, False, NoEventMask, &event);
    XFlush (display);
}

} // namespace kestrune::test
