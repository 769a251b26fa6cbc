#!/usr/bin/env bash
# Ardour 7, through its headless Lua session tool: a session with the LV2 on
# a track and non-default values set through Ardour's controls is saved,
# reopened, and must give every value back (the others at their defaults).
# Three seconds of the example are then imported into that session and put
# on the track, and Ardour's export of the reopened session (32-bit float,
# no dither, panner bypassed, gains at 0 dB) must equal kestrune-render's
# output for the same file and values to within 1e-6 (about 8 float steps
# at full scale: both run the same processor on the same float samples,
# Ardour's path around the plug-in passes them unchanged), with the latency
# Ardour compensates equal to the renderer's (compare_ardour_export.py).
# A session saved with the previous LV2 build (JUCE's wrapper, its values
# in a state chunk rather than ports: juce-lv2-session/) loads too, with
# every control at its default. HOME and the XDG folders are
# private, so nothing of the user's Ardour configuration is read or written.
# Usage: check-ardour.sh <bundle dir> <URI> <source dir> <kestrune-render>
set -euo pipefail
bundle=$1 uri=$2 source=$3 render=$4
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
values=(6:0 13:0.35 17:-7.5 21:2.5 22:6.5 23:2 25:120 28:9000 29:0.4 30:0.75)
for pair in "${values[@]}"; do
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

# The export. The input is the example cut to 3 s at the session's rate, as
# 32-bit float; Ardour keeps one mono file per channel in the session.
rate=$(grep -o -m1 'sample-rate="[0-9]*"' "$tmp/session/kestrune-test.ardour" | tr -dc 0-9)
sox "$source/examples/drum-loop.flac" -b 32 -e float "$tmp/input.wav" trim 0 3 rate -v "$rate"
frames=$(soxi -s "$tmp/input.wav")
audiofiles=("$tmp"/session/interchange/*/audiofiles)
if [ ${#audiofiles[@]} -ne 1 ] || [ ! -d "${audiofiles[0]}" ]; then fail "the session has no single audiofiles folder"; fi
sox "$tmp/input.wav" "${audiofiles[0]}/kestrune-input-L.wav" remix 1
sox "$tmp/input.wav" "${audiofiles[0]}/kestrune-input-R.wav" remix 2
export KESTRUNE_FRAMES=$frames KESTRUNE_EXPORT_DIR="$tmp/export"
KESTRUNE_REGION_ID=$(python3 "$source/tests/host/ardour_import.py" "$tmp/session/kestrune-test.ardour" "$frames" \
  kestrune-input-L.wav kestrune-input-R.wav)
export KESTRUNE_REGION_ID
run place
grep -qx placed "$tmp/place.log" || { cat "$tmp/place.log"; fail "the region was not placed"; }
# Ardour reads export presets and formats from its configuration folder.
mkdir -p "$tmp/home/.config/ardour7/export" "$tmp/export"
cp "$source"/tests/host/ardour-export/kestrune-float.{preset,format} "$tmp/home/.config/ardour7/export/"
KESTRUNE_EXPORT_PRESET=$(grep -o -m1 '<ExportPreset id="[^"]*"' "$source/tests/host/ardour-export/kestrune-float.preset" \
  | cut -d'"' -f2)
export KESTRUNE_EXPORT_PRESET
run export
grep -qx exported "$tmp/export.log" || { cat "$tmp/export.log"; fail "the session was not exported"; }
exports=("$tmp"/export/*.wav)
if [ ${#exports[@]} -ne 1 ] || [ ! -f "${exports[0]}" ]; then fail "the export did not write one WAV file"; fi
latency=$(awk '$1 == "latency" { print $2 }' "$tmp/export.log")
[ -n "$latency" ] || { cat "$tmp/export.log"; fail "Ardour reports no latency"; }
mapfile -t ids < <("$render" --list-params | awk 'NR > 1 && $1 !~ /\*$/ { print $1 }')
[ ${#ids[@]} -eq 31 ] || fail "kestrune-render lists ${#ids[@]} parameters, not 31"
sets=()
for pair in "${values[@]}"; do
  sets+=(--set "${ids[${pair%%:*}]}=${pair#*:}")
done
echo -n "Ardour's export: "
python3 "$source/tests/host/compare_ardour_export.py" "${exports[0]}" "$tmp/input.wav" "$render" 1e-6 "$latency" \
  "${sets[@]}" || fail "Ardour's export against kestrune-render"

cp -r "$source/tests/host/juce-lv2-session" "$tmp/old-session"
mv "$tmp/load.log" "$tmp/saved.log"
run load "$tmp/old-session"
grep -qx 'name kestrune' "$tmp/load.log" || { cat "$tmp/load.log"; fail "the old session's plug-in is not kestrune"; }
check_values "$tmp/load.log" "${defaults[@]}"
echo "Ardour: saved, reloaded and read back all 31 controls; exported the renderer's samples; the previous build's session loads with defaults"
