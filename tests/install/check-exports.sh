#!/usr/bin/env bash
# The plug-in binaries export their entry points and nothing else, so that
# two JUCE plug-ins in one host process cannot bind to each other's code.
# Usage: check-exports.sh <VST3 .so> <LV2 .so>
set -euo pipefail
check() {
  local library=$1 expected=$2 found
  found=$(nm -D --defined-only "$library" | awk '{print $3}' | LC_ALL=C sort | tr '\n' ' ')
  if [ "$found" != "$expected" ]; then
    echo "FAIL: $library exports: $found"
    echo "expected only: $expected"
    exit 1
  fi
}
check "$1" "GetPluginFactory ModuleEntry ModuleExit "
check "$2" "lv2_descriptor "
echo "only the entry points are exported"
