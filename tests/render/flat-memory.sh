#!/usr/bin/env bash
# Renders a 10-second and a 10-minute stereo 44.1 kHz file and checks that
# the renderer's peak resident size does not grow with the length of the
# file; prints both peaks and the real-time factor of the long render (audio
# seconds per CPU second).
# Usage: bash tests/render/flat-memory.sh path/to/kestrune-render [minutes]
set -euo pipefail

renderer=$1
minutes=${2:-10}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Pink noise with a slow level swing keeps every model working.
make_input() {
  sox -q -n -r 44100 -b 24 -c 2 "$work/$1.wav" synth "$2" pinknoise tremolo 0.5 60 vol 0.7
}

measure() {
  /usr/bin/time -f "%M %U %S" -o "$work/$1.time" "$renderer" "$work/$1.wav" "$work/$1-out.wav" >/dev/null
  cat "$work/$1.time"
}

make_input short 10
make_input long $((minutes * 60))

read -r short_kb _ _ <<<"$(measure short)"
read -r long_kb user sys <<<"$(measure long)"

seconds=$((minutes * 60))
echo "peak resident size: ${short_kb} kB for 10 s, ${long_kb} kB for ${seconds} s"
awk -v s="$seconds" -v u="$user" -v y="$sys" \
  'BEGIN { printf "real-time factor: %.1f audio seconds per CPU second (%.2f s CPU for %d s)\n", s / (u + y), u + y, s }'

# A streaming render holds a few blocks, whatever the length: allow 8 MB of
# growth for allocator noise, below the 21 MB a minute of stereo floats takes
# (211 MB for ten minutes).
if [ $((long_kb - short_kb)) -gt 8192 ]; then
  echo "FAIL: peak resident size grew by $((long_kb - short_kb)) kB with the file's length" >&2
  exit 1
fi
echo "flat memory use: OK"
