# Sourced by the install and package checks. Prints the files an install
# puts under its prefix, one relative path a line, in the system layout
# (plug-ins in <prefix>/lib/vst3 and <prefix>/lib/lv2). $1 is 1 when the
# build has the renderer.
expected_files() {
  local with_render=$1
  {
    echo bin/kestrune
    if [ "$with_render" = 1 ]; then echo bin/kestrune-render; fi
    echo lib/vst3/kestrune.vst3/Contents/x86_64-linux/kestrune.so
    for f in kestrune.so kestrune.ttl kestrune_ui.so manifest.ttl; do echo "lib/lv2/kestrune.lv2/$f"; done
    echo share/applications/kestrune.desktop
    echo share/icons/hicolor/scalable/apps/kestrune.svg
    for size in 48 128 256; do echo "share/icons/hicolor/${size}x${size}/apps/kestrune.png"; done
  } | LC_ALL=C sort
}

# Fails with both lists shown when the files found differ from the expected.
compare_lists() {
  local what=$1 expected=$2 found=$3
  if [ "$expected" != "$found" ]; then
    echo "FAIL: $what differs from the expected files"
    diff <(echo "$expected") <(echo "$found") || true
    exit 1
  fi
}

fail() {
  echo "FAIL: $*"
  exit 1
}
