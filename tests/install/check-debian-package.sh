#!/usr/bin/env bash
# Builds the Debian package with CPack and checks it as dpkg sees it: its
# control fields and dependencies, its file list, and an install into a dpkg
# root that holds a copy of this system's package database, so that every
# declared dependency must be met by Debian's own packages. There `dpkg -L`
# must list the files, lilv and the project's host test must load the
# installed (stripped) plug-ins, and removing the package must leave nothing.
# Usage: check-debian-package.sh <build dir> <source dir> <host test> <LV2 URI> <with renderer 0|1> <version>
set -euo pipefail
build=$1 source=$2 host_test=$3 lv2_uri=$4 with_render=$5 version=$6
. "$source/tests/install/expected-files.sh"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
expected=$(expected_files "$with_render")

(cd "$build" && cpack -G DEB -B "$tmp/cpack") >"$tmp/cpack.log" 2>&1 || { cat "$tmp/cpack.log"; fail "cpack"; }
deb="$tmp/cpack/kestrune_${version}_amd64.deb"
[ -f "$deb" ] || fail "cpack wrote no $deb: $(ls "$tmp/cpack")"

[ "$(dpkg-deb -f "$deb" Package)" = kestrune ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version"
[ "$(dpkg-deb -f "$deb" Architecture)" = amd64 ] || fail "package architecture"

# Runtime libraries only, among them those JUCE opens with dlopen.
depends=$(dpkg-deb -f "$deb" Depends)
echo "$depends"
names=$(echo "$depends" | tr ',|' '\n\n' | sed -e 's/(.*)//' -e 's/ //g')
if echo "$names" | grep -q -- '-dev$'; then fail "Depends names a development package: $depends"; fi
for lib in libc6 libstdc++6 libasound2 libcurl4 libfreetype6 libx11-6 libxext6 libxcursor1 libxinerama1 libxrandr2; do
  echo "$names" | grep -qx "$lib" || fail "Depends lacks $lib"
done

contents=$(dpkg-deb --contents "$deb" | awk '{print $6}' | grep -v '/$' | sed 's|^\./usr/||' | LC_ALL=C sort)
compare_lists "dpkg-deb --contents" "$expected" "$contents"

root="$tmp/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
cp /var/lib/dpkg/status "$root/var/lib/dpkg/status"
touch "$root/var/lib/dpkg/available"
dpkg --root="$root" --log="$tmp/dpkg.log" -i "$deb" >"$tmp/dpkg-install.log" 2>&1 \
  || { cat "$tmp/dpkg-install.log"; fail "dpkg -i"; }
dpkg --root="$root" -s kestrune | grep -qx 'Status: install ok installed' || fail "kestrune is not installed"

listed=$(dpkg --root="$root" -L kestrune | while read -r p; do [ -f "$root$p" ] && echo "${p#/usr/}"; done | LC_ALL=C sort)
compare_lists "dpkg -L" "$expected" "$listed"

found=$(LV2_PATH="$root/usr/lib/lv2" lv2ls)
[ "$found" = "$lv2_uri" ] || fail "lv2ls with LV2_PATH=$root/usr/lib/lv2 lists '$found'"
KESTRUNE_VST3_BUNDLE="$root/usr/lib/vst3/kestrune.vst3" KESTRUNE_LV2_BUNDLE="$root/usr/lib/lv2/kestrune.lv2" \
  "$host_test" >"$tmp/host.log" 2>&1 || { cat "$tmp/host.log"; fail "the host test does not load the packaged plug-ins"; }

dpkg --root="$root" --log="$tmp/dpkg.log" -r kestrune >"$tmp/dpkg-remove.log" 2>&1 \
  || { cat "$tmp/dpkg-remove.log"; fail "dpkg -r"; }
left=$(find "$root/usr" \( -type f -o -type d \) -name 'kestrune*' 2>/dev/null || true)
[ -z "$left" ] || fail "dpkg -r left: $left"

echo "kestrune_${version}_amd64.deb: contents, dependencies, install, load and removal checked"
