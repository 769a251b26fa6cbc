#!/usr/bin/env bash
# Ardour 7, through its headless Lua session tool: a session with the LV2 on
# a track and non-default values set through Ardour's controls is saved,
# reopened, and must give every value back (the others at their defaults).
# A session saved with the previous LV2 build (JUCE's wrapper, its values
# in a state chunk rather than ports: juce-lv2-session/) loads too, with
# every control at its default. HOME and the XDG folders are
# private, so nothing of the user's Ardour configuration is read or written.
# Usage: check-ardour.sh <bundle dir> <URI> <source dir>
set -euo pipefail
bundle=$1 uri=$2 source=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() {
  echo "FAIL: $*"
  exit 1
}

mkdir -p "$tmp/home"
run() {
  local session=${2:-$tmp/session}
  HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/home/.config" XDG_DATA_HOME="$tmp/home/.local/share" \
    XDG_CACHE_HOME="$tmp/home/.cache" XDG_RUNTIME_DIR="$tmp/home/run" LV2_PATH="$(dirname "$bundle")" \
    KESTRUNE_SESSION_DIR="$session" KESTRUNE_LV2_URI="$uri" KESTRUNE_PHASE=$1 \
    timeout 120 ardour7-lua "$source/tests/host/ardour-session.lua" >"$tmp/$1.log" 2>&1 \
    || { cat "$tmp/$1.log"; fail "ardour7-lua, phase $1"; }
}
mkdir -p "$tmp/home/run" && chmod 700 "$tmp/home/run"
run save
grep -qx saved "$tmp/save.log" || { cat "$tmp/save.log"; fail "the session was not saved"; }
grep -q "$uri" "$tmp/session/kestrune-test.ardour" || fail "the saved session does not name the plug-in"
run load

grep -qx 'name kestrune' "$tmp/load.log" || { cat "$tmp/load.log"; fail "the reloaded plug-in is not kestrune"; }

# The 31 controls in order at their defaults, then with the values set.
defaults=()
for slot in 0 1 2 3 4 5 6; do defaults+=(1 1 0); done
defaults+=(0 0 1 1 20 20000 20 20000 1 0)
expected=("${defaults[@]}")
for pair in 6:0 13:0.35 17:-7.5 21:2.5 22:6.5 23:2 25:120 28:9000 29:0.4 30:0.75; do
  expected[${pair%%:*}]=${pair#*:}
done
check_values() {
  local log=$1
  shift
  local want=("$@")
  for index in $(seq 0 30); do
    got=$(awk -v i="$index" '$1 == "value" && $2 == i { print $3 }' "$log")
    awk -v a="$got" -v b="${want[$index]}" 'BEGIN { d = a - b; exit !(a != "" && d < 1e-4 && d > -1e-4) }' \
      || fail "$log: control $index reads back '$got', expected ${want[$index]}"
  done
}
check_values "$tmp/load.log" "${expected[@]}"

cp -r "$source/tests/host/juce-lv2-session" "$tmp/old-session"
mv "$tmp/load.log" "$tmp/saved.log"
run load "$tmp/old-session"
grep -qx 'name kestrune' "$tmp/load.log" || { cat "$tmp/load.log"; fail "the old session's plug-in is not kestrune"; }
check_values "$tmp/load.log" "${defaults[@]}"
echo "Ardour: saved, reloaded and read back all 31 controls; the previous build's session loads with defaults"
