#!/usr/bin/env bash
# Renders the PNG sizes of the application icon from kestrune.svg with
# Debian's librsvg (package librsvg2-bin). The PNGs are checked in, so the
# build does not need it; run this after changing the SVG.
set -euo pipefail
cd "$(dirname "$0")"
for size in 48 128 256; do
  rsvg-convert --width "$size" --height "$size" --output "kestrune-$size.png" kestrune.svg
done
