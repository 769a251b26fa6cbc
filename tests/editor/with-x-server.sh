#!/usr/bin/env bash
# Runs a command on a private Xvfb display with an XSETTINGS daemon, as a
# desktop session has one, so that the framework reads the system appearance
# (Net/ThemeName) for real. The command gets:
#   KESTRUNE_XSETTINGS_CONF  the daemon's configuration file (starts light)
#   KESTRUNE_XSETTINGSD_PID  the daemon: send it SIGHUP after rewriting the file
# Usage: with-x-server.sh command [args...]
set -euo pipefail

dir=$(mktemp -d)
xvfb_pid=
xsettingsd_pid=
cleanup() {
  [ -n "$xsettingsd_pid" ] && kill "$xsettingsd_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  wait 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT

# -displayfd lets the server pick a free display, so parallel runs never clash.
Xvfb -displayfd 3 -screen 0 1920x1200x24 -nolisten tcp -noreset 3>"$dir/display" 2>"$dir/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 200); do
  [ -s "$dir/display" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || { cat "$dir/xvfb.log" >&2; exit 1; }
  sleep 0.05
done
[ -s "$dir/display" ] || { echo "Xvfb did not start" >&2; cat "$dir/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(head -n 1 "$dir/display")"

# A bare X server lacks the window-manager atoms a desktop session has
# interned; the framework looks them up only if they exist and then sets
# window properties with them. Intern them as a session would (the server
# keeps atoms for its lifetime).
atoms=(WM_PROTOCOLS WM_TAKE_FOCUS WM_DELETE_WINDOW WM_CHANGE_STATE WM_STATE _NET_WM_PING
  _NET_WM_WINDOW_TYPE _NET_WM_WINDOW_TYPE_NORMAL _NET_WM_WINDOW_TYPE_DIALOG _NET_WM_STATE
  _NET_WM_STATE_HIDDEN _NET_WM_STATE_FULLSCREEN _NET_WM_ALLOWED_ACTIONS _NET_WM_ACTION_RESIZE
  _NET_WM_ACTION_FULLSCREEN _NET_WM_ACTION_MINIMIZE _NET_WM_ACTION_CLOSE _MOTIF_WM_HINTS
  _NET_FRAME_EXTENTS _NET_WORKAREA)
for atom in "${atoms[@]}"; do
  xprop -root -f KESTRUNE_SESSION_ATOM 32a -set KESTRUNE_SESSION_ATOM "$atom"
done
xprop -root -remove KESTRUNE_SESSION_ATOM

export KESTRUNE_XSETTINGS_CONF="$dir/xsettingsd.conf"
printf 'Net/ThemeName "Adwaita"\n' >"$KESTRUNE_XSETTINGS_CONF"
xsettingsd -c "$KESTRUNE_XSETTINGS_CONF" 2>"$dir/xsettingsd.log" &
xsettingsd_pid=$!
export KESTRUNE_XSETTINGSD_PID=$xsettingsd_pid
# The framework looks for the settings owner once, when it opens the display.
for _ in $(seq 200); do
  grep -q "Took ownership" "$dir/xsettingsd.log" 2>/dev/null && break
  kill -0 "$xsettingsd_pid" 2>/dev/null || { cat "$dir/xsettingsd.log" >&2; exit 1; }
  sleep 0.05
done

# Leak reports under AddressSanitizer skip what the system libraries keep.
export LSAN_OPTIONS="suppressions=$(cd "$(dirname "$0")" && pwd)/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"

set +e
"$@"
status=$?
set -e
exit "$status"
