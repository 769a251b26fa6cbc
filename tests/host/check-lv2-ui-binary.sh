#!/usr/bin/env bash
# The LV2 UI binary is linked with the plug-in's care: it exports
# lv2ui_descriptor and nothing else (two JUCE binaries in one host process
# must not bind to each other's code), and it links what the editor needs,
# as the VST3 does (Debian's JUCE draws on the system libpng and libjpeg),
# but no audio-file codec and no curl.
# Usage: check-lv2-ui-binary.sh <kestrune_ui.so> <project dir>
set -euo pipefail
binary=$1 project=$2
found=$(nm -D --defined-only "$binary" | awk '{print $3}' | LC_ALL=C sort | tr '\n' ' ')
if [ "$found" != "lv2ui_descriptor " ]; then
  echo "FAIL: $binary exports: $found"
  exit 1
fi
bash "$project/tests/install/check-product-dependencies.sh" "lv2-ui=$binary"
