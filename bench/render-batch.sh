#!/usr/bin/env bash
# The renderer's batch speed: the wall time of one batch of 16 stereo files
# rendered with --jobs 1, 2, 4 and one per core, and the speed-up each
# reaches over --jobs 1. A measurement, not a test: run it on a quiet machine.
# Usage: bash bench/render-batch.sh path/to/kestrune-render [seconds per file]
set -euo pipefail

renderer=$1
seconds=${2:-30}
files=16
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Pink noise with a slow level swing keeps every model working.
inputs=()
for i in $(seq 1 "$files"); do
  sox -q -n -r 44100 -b 24 -c 2 "$work/in$i.wav" synth "$seconds" pinknoise tremolo 0.$i 60 vol 0.7
  inputs+=("$work/in$i.wav")
done

cores=$(nproc)
echo "$files files of ${seconds} s stereo 44.1 kHz 24-bit WAV, $cores cores"
printf '%-8s %10s %10s %14s\n' jobs "wall s" speed-up "x real time"
base=
for jobs in 1 2 4 "$cores"; do
  rm -rf "$work/out" && mkdir "$work/out"
  start=$(date +%s.%N)
  "$renderer" "${inputs[@]}" -o "$work/out" --jobs "$jobs" >/dev/null
  end=$(date +%s.%N)
  wall=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f", b - a }')
  base=${base:-$wall}
  awk -v j="$jobs" -v w="$wall" -v b="$base" -v n="$files" -v s="$seconds" \
    'BEGIN { printf "%-8s %10.2f %9.2fx %13.0fx\n", j, w, b / w, n * s / w }'
done
