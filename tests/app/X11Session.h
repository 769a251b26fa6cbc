#pragma once

#include <string>

struct _XDisplay; // Xlib's Display

namespace kestrune::test
{

// A connection to the X server a test started, with the window queries and
// the window manager's close request that the app test needs. Xlib's headers
// stay in the .cpp: their macros (Bool, None, Status) break GoogleTest's.
class X11Session
{
public:
    using WindowId = unsigned long;

    explicit X11Session (const std::string& displayName);
    ~X11Session();

    X11Session (const X11Session&) = delete;
    X11Session& operator= (const X11Session&) = delete;

    bool isOpen() const { return display != nullptr; }

    // A mapped window of this process (_NET_WM_PID) with this title
    // (WM_NAME) anywhere in the tree, or 0. The process matters: the server
    // may still show the window of an app that has just ended.
    WindowId findWindow (const std::string& title, long processId) const;

    struct Size
    {
        int width = 0, height = 0;
    };
    Size size (WindowId window) const;

    // The class of WM_CLASS, which desktops match with StartupWMClass.
    std::string windowClass (WindowId window) const;

    // What a window manager sends when the user clicks the close button.
    void sendDeleteWindow (WindowId window) const;

private:
    WindowId findBelow (WindowId parent, const std::string& title, long processId) const;
    long processOf (WindowId window) const;

    _XDisplay* display = nullptr;
};

} // namespace kestrune::test
