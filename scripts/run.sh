#!/usr/bin/env bash
# Installs what is needed, builds kestrune and starts the stand-alone app.
# Usage: bash scripts/run.sh
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

build_dir=build/release
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTRUNE_BUILD_TESTS=OFF
cmake --build "$build_dir" --parallel "$(nproc)" --target kestrune_Standalone

app="$build_dir/source/kestrune_artefacts/Release/Standalone/kestrune"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "Built $app"
  echo "It is a desktop application and there is no display here (DISPLAY is not set);"
  echo "start it from a desktop session, or under Xvfb: xvfb-run $app"
  exit 0
fi
exec "$app"
