#!/usr/bin/env bash
# lilv's lv2apply runs the plug-in over a file with parameters set on its
# command line (-c SYMBOL VALUE); the result must equal kestrune-render's
# with the same settings (--set ID=VALUE) to within 1e-6 once the plug-in's
# latency is taken off, at a rate that is oversampled and at one that is not.
# Usage: check-lv2apply.sh <bundle dir> <URI> <kestrune-render> <source dir>
set -euo pipefail
bundle=$1 uri=$2 render=$3 source=$4
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

settings=(pre_gain=4.5 slot1_enabled=0 slot3_blend=0.35 slot5_trim=-6 attack_mult=0.5 pre_hpf=80 post_lpf=12000
  mix=0.7 deharsh=0.4)
controls=() sets=()
for s in "${settings[@]}"; do
  controls+=(-c "${s%%=*}" "${s#*=}")
  sets+=(--set "$s")
done

for case in 44100:some 96000:none; do
  rate=${case%:*} latency=${case#*:}
  # Two seconds of pink noise with a louder half, so the models compress.
  sox -n -r $rate -c 2 -b 32 -e float "$tmp/in.wav" synth 2 pinknoise vol 0.3 : synth 2 pinknoise vol 0.9 2>/dev/null
  LV2_PATH="$(dirname "$bundle")" lv2apply -i "$tmp/in.wav" -o "$tmp/lv2.wav" "${controls[@]}" "$uri" \
    || { echo "FAIL: lv2apply at $rate Hz"; exit 1; }
  "$render" "$tmp/in.wav" "$tmp/render.wav" --bits 32f --force "${sets[@]}" >"$tmp/render.log" \
    || { cat "$tmp/render.log"; echo "FAIL: kestrune-render at $rate Hz"; exit 1; }
  echo -n "$rate Hz: "
  python3 "$source/tests/host/compare_audio.py" "$tmp/lv2.wav" "$tmp/render.wav" 1e-6 "$latency"
done
