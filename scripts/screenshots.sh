#!/usr/bin/env bash
# Regenerates the README's pictures of the editor, docs/images/editor-light.png
# and docs/images/editor-dark.png: builds the screenshot tool and runs it on a
# private Xvfb display whose XSETTINGS theme it switches between light and dark.
# Usage: bash scripts/screenshots.sh
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

# A folder of its own: the screenshot tool needs the tests on, and run.sh's
# build/release keeps them off; sharing one cache would flip it on every run.
build_dir=${KESTRUNE_SCREENSHOT_BUILD_DIR:-build/screenshots}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTRUNE_BUILD_TESTS=ON
cmake --build "$build_dir" --parallel "$(nproc)" --target kestrune_editor_screenshot
bash tests/editor/with-x-server.sh "$build_dir/tests/editor/kestrune_editor_screenshot" docs/images
