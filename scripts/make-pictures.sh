#!/usr/bin/env bash
# Regenerates the pictures of the compressor models in README.md:
# docs/images/static-curves.png and docs/images/step-response.png. Builds
# kestrune-curves, which runs the models and writes the measurements as data,
# and draws them with gnuplot.
# Usage: bash scripts/make-pictures.sh
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

# A folder of its own: run.sh's build/release and screenshots.sh's build with
# tests keep their caches, so no script reconfigures another's build.
build_dir=build/pictures
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTRUNE_BUILD_TESTS=OFF >/dev/null
cmake --build "$build_dir" --parallel "$(nproc)" --target kestrune-curves

data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT
"$build_dir/render/kestrune-curves" "$data"

mkdir -p docs/images
gnuplot -e "data='$data'; out='docs/images'" scripts/pictures.gp
echo "Wrote docs/images/static-curves.png and docs/images/step-response.png"
