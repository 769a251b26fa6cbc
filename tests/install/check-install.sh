#!/usr/bin/env bash
# Installs the build into temporary prefixes, as a system-wide and as a
# per-user install, and checks that every file lands where Linux hosts and
# desktops look, that lilv and the project's host test load the installed
# plug-ins, and that the uninstall script removes exactly what was installed.
# Usage: check-install.sh <build dir> <source dir> <host test> <LV2 URI> <with renderer 0|1>
set -euo pipefail
build=$1 source=$2 host_test=$3 lv2_uri=$4 with_render=$5
. "$source/tests/install/expected-files.sh"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
expected=$(expected_files "$with_render")

# Installs the one component, so that the build folder's install_manifest.txt
# (a user's own install) is left alone; the manifest is kept aside.
install_to() {
  local prefix=$1 manifest=$2
  HOME="$tmp/home" cmake --install "$build" --component kestrune --prefix "$prefix" >"$tmp/install.log" \
    || { cat "$tmp/install.log"; fail "cmake --install --prefix $prefix"; }
  cp "$build/install_manifest_kestrune.txt" "$manifest"
}

uninstall() {
  cmake -DMANIFEST="$1" -P "$source/cmake/Uninstall.cmake" >/dev/null
}

# --- system-wide layout, under a temporary stand-in for /usr/local
prefix="$tmp/usr/local"
install_to "$prefix" "$tmp/system.manifest"
compare_lists "the system install" "$expected" "$(cd "$prefix" && find . -type f -printf '%P\n' | LC_ALL=C sort)"
compare_lists "the system manifest" "$expected" "$(sed "s|^$prefix/||" "$tmp/system.manifest" | LC_ALL=C sort)"

for exe in bin/kestrune $([ "$with_render" = 1 ] && echo bin/kestrune-render); do
  [ -x "$prefix/$exe" ] || fail "$exe is not executable"
done
desktop-file-validate "$prefix/share/applications/kestrune.desktop" || fail "the desktop entry does not validate"
grep -qx 'Exec=kestrune' "$prefix/share/applications/kestrune.desktop" || fail "the desktop entry does not start kestrune"
grep -qx 'Icon=kestrune' "$prefix/share/applications/kestrune.desktop" || fail "the desktop entry names another icon"
for size in 48 128 256; do
  [ "$(identify -format '%m %wx%h' "$prefix/share/icons/hicolor/${size}x${size}/apps/kestrune.png")" = "PNG ${size}x${size}" ] \
    || fail "the ${size}x${size} icon is not a PNG of that size"
done

found=$(LV2_PATH="$prefix/lib/lv2" lv2ls)
[ "$found" = "$lv2_uri" ] || fail "lv2ls with LV2_PATH=$prefix/lib/lv2 lists '$found', not $lv2_uri"

KESTRUNE_VST3_BUNDLE="$prefix/lib/vst3/kestrune.vst3" KESTRUNE_LV2_BUNDLE="$prefix/lib/lv2/kestrune.lv2" \
  "$host_test" >"$tmp/host.log" 2>&1 || { cat "$tmp/host.log"; fail "the host test does not load the installed plug-ins"; }

uninstall "$tmp/system.manifest"
left=$(find "$prefix" -type f -o -type d -name 'kestrune*')
[ -z "$left" ] || fail "uninstall left: $left"

# --- per-user layout: prefix ~/.local, plug-ins in ~/.vst3 and ~/.lv2,
# next to another plug-in and program that the uninstall must leave alone
home="$tmp/home"
others=".vst3/other.vst3/Contents/x86_64-linux/other.so .lv2/other.lv2/manifest.ttl .local/bin/other"
for f in $others; do mkdir -p "$(dirname "$home/$f")" && touch "$home/$f"; done
install_to "$home/.local" "$tmp/user.manifest"
user_expected=$(echo "$expected" | sed -e 's|^lib/vst3/|.vst3/|' -e 's|^lib/lv2/|.lv2/|' -e 's|^bin/|.local/bin/|' \
  -e 's|^share/|.local/share/|' | LC_ALL=C sort)
compare_lists "the per-user install" "$user_expected" \
  "$(cd "$home" && find . -type f -printf '%P\n' | grep -v other | LC_ALL=C sort)"

found=$(LV2_PATH="$home/.lv2" lv2ls)
[ "$found" = "$lv2_uri" ] || fail "lv2ls with LV2_PATH=$home/.lv2 lists '$found'"

uninstall "$tmp/user.manifest"
left=$(find "$home" \( -type f -o -type d -name 'kestrune*' \) ! -path '*/other*')
[ -z "$left" ] || fail "uninstall left: $left"
for f in $others; do [ -f "$home/$f" ] || fail "uninstall removed $f, which it did not install"; done

echo "installed, loaded and uninstalled: system and per-user layouts"
