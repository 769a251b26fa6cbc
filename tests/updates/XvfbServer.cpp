#include "XvfbServer.h"

#include <csignal>
#include <cstdlib>
#include <unistd.h>

namespace kestrune
{
namespace
{

// Atoms a window manager would have created. JUCE looks several of them up
// without creating them and uses them unchecked (WM_PROTOCOLS when it makes a
// window), which on a bare server is an X error that ends the program.
const char* const kWindowManagerAtoms[] = {
    "WM_PROTOCOLS",         "WM_TAKE_FOCUS",
    "WM_DELETE_WINDOW",     "_NET_WM_PING",
    "WM_CHANGE_STATE",      "WM_STATE",
    "_NET_WM_WINDOW_TYPE",  "_NET_WM_WINDOW_TYPE_NORMAL",
    "_NET_WM_STATE",        "_NET_WM_STATE_HIDDEN",
    "_NET_FRAME_EXTENTS",   "_NET_WM_ALLOWED_ACTIONS",
    "_NET_WM_ACTION_CLOSE", "_NET_WORKAREA",
    "_MOTIF_WM_HINTS",
};

bool run (const juce::StringArray& command)
{
    juce::ChildProcess child;
    return child.start (command, 0) && child.waitForProcessToFinish (5000) && child.getExitCode() == 0;
}

class Xvfb
{
public:
    Xvfb()
    {
        // A display number of this process's own, away from the usual :0 and :99.
        const auto base = 200 + (int)(getpid() % 500) * 3;

        for (int display = base; display < base + 30 && !started; ++display)
            started = startOn (display);

        if (started)
            startSettingsDaemon();
    }

    ~Xvfb() { files.deleteRecursively(); }

    bool writeTheme (bool dark) const
    {
        return settingsFile().replaceWithText (
            dark ? "Net/ThemeName \"Adwaita-dark\"\n" : "Net/ThemeName \"Adwaita\"\n", false, false, "\n");
    }

    bool started = false;
    int settingsPid = 0;

private:
    bool startOn (int display)
    {
        const auto name = ":" + juce::String (display);

        if (juce::File ("/tmp/.X" + juce::String (display) + "-lock").exists())
            return false;

        // The shell stops the server as soon as this process has gone, however it ended.
        // -noreset keeps the atoms below when their client disconnects.
        const auto script = "Xvfb " + name + " -screen 0 1280x800x24 -nolisten tcp -noreset & x=$!; while kill -0 " +
                            juce::String (getpid()) +
                            " 2>/dev/null && kill -0 $x 2>/dev/null; do sleep 0.5; done; kill $x";

        if (!watchdog.start (juce::StringArray{"/bin/sh", "-c", script}, 0))
            return false;

        const auto socket = juce::File ("/tmp/.X11-unix/X" + juce::String (display));

        for (int wait = 0; !socket.exists(); ++wait)
        {
            if (wait == 500 || !watchdog.isRunning())
                return false;

            juce::Thread::sleep (10);
        }

        for (const auto* atom : kWindowManagerAtoms)
            if (!run ({"xprop", "-display", name, "-root", "-f", atom, "8s", "-set", atom, "1"}))
                return false;

        setenv ("DISPLAY", name.toRawUTF8(), 1);
        return true;
    }

    // JUCE reads the settings when it opens the display, so the daemon must own
    // them by then. It ends by itself when the server goes away.
    void startSettingsDaemon()
    {
        if (!files.createDirectory() || !writeTheme (false))
            return;

        const auto log = files.getChildFile ("xsettingsd.log");
        const auto pidFile = files.getChildFile ("xsettingsd.pid");
        const auto script = "xsettingsd -c '" + settingsFile().getFullPathName() + "' 2>'" + log.getFullPathName() +
                            "' & echo $! >'" + pidFile.getFullPathName() + "'";

        if (!run ({"/bin/sh", "-c", script}))
            return;

        for (int wait = 0; wait < 300; ++wait)
        {
            if (log.loadFileAsString().contains ("Took ownership"))
            {
                settingsPid = pidFile.loadFileAsString().getIntValue();
                return;
            }

            juce::Thread::sleep (10);
        }
    }

    juce::File settingsFile() const { return files.getChildFile ("xsettingsd.conf"); }

    juce::ChildProcess watchdog;
    const juce::File files =
        juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("kestrune-xvfb", "", false);
};

Xvfb& server()
{
    // Destroyed after main returns, when JUCE has closed its connection.
    static Xvfb instance;
    return instance;
}

} // namespace

bool ensureXvfbDisplay()
{
    return server().started;
}

bool setDarkAppearance (bool dark)
{
    auto& x = server();
    return x.started && x.settingsPid > 0 && x.writeTheme (dark) && kill (x.settingsPid, SIGHUP) == 0;
}

} // namespace kestrune
