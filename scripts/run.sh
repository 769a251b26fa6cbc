#!/usr/bin/env bash
# The main job: installs what is needed, builds kestrune and renders the
# example that ships with the repository (examples/drum-loop.flac) through
# kestrune-render, printing the command, the summary and where the result is.
# Usage: bash scripts/run.sh          build and render the example
#        bash scripts/run.sh app      build and start the stand-alone app
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

# This script's own folder, with the tests off; make-pictures.sh and
# screenshots.sh build in folders of their own.
build_dir=build/release
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTRUNE_BUILD_TESTS=OFF

if [ "${1:-}" = "app" ]; then
  cmake --build "$build_dir" --parallel "$(nproc)" --target kestrune_Standalone
  app="$build_dir/source/kestrune_artefacts/Release/Standalone/kestrune"
  if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "Built $app"
    echo "It is a desktop application and there is no display here (DISPLAY is not set);"
    echo "start it from a desktop session, or under Xvfb: xvfb-run $app"
    exit 0
  fi
  exec "$app"
fi

cmake --build "$build_dir" --parallel "$(nproc)"

renderer="$PWD/$build_dir/render/kestrune-render"
example="$PWD/examples/drum-loop.flac"
result="$PWD/$build_dir/examples/drum-loop-kestrune.flac"
mkdir -p "$(dirname "$result")"

# The setting to hear: only the fast "SPANK" model (slot 7), soloed. The
# command is printed with full paths and shell quoting, to paste as it is.
command=("$renderer" "$example" "$result" --solo 7 --force)
printed=$(printf '%q ' "${command[@]}")
echo "+ ${printed% }"
"${command[@]}"
echo
echo "The rendered example is $result"
echo "Compare it with the original; to listen (sox's play is installed):"
echo "  play $(printf '%q' "$example")"
echo "  play $(printf '%q' "$result")"
