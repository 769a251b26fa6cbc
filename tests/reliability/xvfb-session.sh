#!/bin/sh
# Runs a command on a fresh Xvfb display that looks to JUCE like a desktop
# session: the window-manager atoms JUCE expects exist (with no window manager
# JUCE would pass atom 0 to X and be killed by Xlib's error handler), and an
# XSETTINGS manager runs. Usage: xvfb-session.sh command [arguments...]
exec xvfb-run -a -s "-screen 0 1280x1024x24" sh -c '
for atom in WM_PROTOCOLS WM_TAKE_FOCUS WM_DELETE_WINDOW WM_CHANGE_STATE WM_STATE _NET_WM_PING \
            _NET_WM_WINDOW_TYPE _NET_WM_WINDOW_TYPE_NORMAL _NET_WM_STATE _NET_WM_STATE_HIDDEN; do
    xprop -root -f _KESTRUNE_ATOM 32a -set _KESTRUNE_ATOM "$atom"
done
xsettingsd -c /dev/null >/dev/null 2>&1 &
settings=$!
"$@"
status=$?
kill "$settings" 2>/dev/null
exit "$status"' xvfb-session "$@"
