#!/usr/bin/env bash
# Synthesises examples/drum-loop.flac, the short example the main job
# renders: three bars of a drum and bass loop at 120 BPM, made only with sox.
# Usage: bash scripts/make-example.sh
set -euo pipefail
cd "$(dirname "$0")/.."

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
rate=44100
# -R: the same noise on every run, so the file only changes with this script.
synth() { sox -q -R -n -r "$rate" -c 1 -b 24 "$@"; }

# One sound per instrument.
synth "$work/kick.wav" synth 0.4 sine 110:38 fade q 0.002 0.4 0.38 vol 0.9
synth "$work/snare.wav" synth 0.22 noise band 2200 1800 fade q 0.001 0.22 0.2 vol 0.5
synth "$work/snare-body.wav" synth 0.12 sine 190 fade q 0.001 0.12 0.11 vol 0.35
synth "$work/hat.wav" synth 0.05 noise vol 0.5 highpass 7000 fade q 0.001 0.05 0.045
for note in 55 65.41 49 73.42; do
  synth "$work/bass-$note.wav" synth 0.45 sawtooth "$note" lowpass 500 fade q 0.005 0.45 0.1 vol 0.5
done

# Places each hit at its time (in eighths of 0.25 s) and mixes them all.
# Six seconds of silence set the length of the mix.
sox -q -n -r "$rate" -c 2 -b 24 "$work/length.wav" trim 0 6
inputs=(-v 1 "$work/length.wav")
event() { # sound eighth gain pan(-1..1)
  local out="$work/event-${#inputs[@]}.wav"
  local left right
  left=$(awk -v g="$3" -v p="$4" 'BEGIN { print g * (1 - p) / 2 }')
  right=$(awk -v g="$3" -v p="$4" 'BEGIN { print g * (1 + p) / 2 }')
  sox -q "$work/$1.wav" -c 2 "$out" remix "1v$left" "1v$right" pad "$(awk -v e="$2" 'BEGIN { print e * 0.25 }')"
  inputs+=(-v 0.5 "$out")
}

bass=(55 55 65.41 49)
for bar in 0 1 2; do
  base=$((bar * 8))
  for k in 0 3 4; do event kick $((base + k)) 1.6 0; done
  for sn in 2 6; do event snare $((base + sn)) 1.6 0.1; event snare-body $((base + sn)) 1.6 0; done
  for h in 0 1 2 3 4 5 6 7; do event hat $((base + h)) $([ $((h % 2)) -eq 1 ] && echo 1.0 || echo 0.5) -0.4; done
  for beat in 0 1 2 3; do
    note=${bass[$beat]}
    [ "$bar" -eq 2 ] && [ "$beat" -eq 3 ] && note=73.42
    event "bass-$note" $((base + 2 * beat)) 1.4 0.2
  done
done

mkdir -p examples
sox -q -m "${inputs[@]}" -e floating-point -b 32 "$work/mix.wav"
sox -q -R "$work/mix.wav" -b 16 examples/drum-loop.flac gain -n -3
soxi examples/drum-loop.flac
