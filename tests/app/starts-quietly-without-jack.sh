#!/usr/bin/env bash
# The stand-alone app started where no JACK server runs: it falls back to ALSA
# and opens its window, and prints none of libjack's connection errors
# ("Cannot connect to server socket", "jack server is not running or cannot
# be started", ...). JACK_DEFAULT_SERVER names a server nobody starts, so a
# server of a test running beside this one is not found either. Runs on the
# private display of tests/editor/with-x-server.sh.
# Usage: with-x-server.sh starts-quietly-without-jack.sh <app>
set -euo pipefail
app=$1
work=$(mktemp -d)
pid=
cleanup() {
  local status=$?
  set +e
  if [ -n "$pid" ]; then
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  fi
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT

mkdir -p "$work/home"
HOME="$work/home" JACK_DEFAULT_SERVER="kestrune-nobody-$$" JACK_NO_START_SERVER=1 "$app" >"$work/out.log" 2>&1 &
pid=$!
# The device scan that asks JACK runs before the window opens.
if ! timeout 60 xdotool search --sync --onlyvisible --pid "$pid" --name '^kestrune$' >/dev/null; then
  cat "$work/out.log"
  echo "FAIL: no window within 60 s"
  exit 1
fi
if grep -E 'Cannot connect to server|server is not running|cannot be started|JackShm|jack_' "$work/out.log"; then
  echo "FAIL: the app printed JACK's messages (above)"
  exit 1
fi
echo "the app opened its window without a JACK server and printed nothing of JACK's"
