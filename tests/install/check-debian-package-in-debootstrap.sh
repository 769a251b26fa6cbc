#!/usr/bin/env bash
# Installs the Debian package on a clean Debian 12: a minimal bookworm made
# with debootstrap from Debian's archive into a temporary folder, where apt
# resolves the package's dependencies and dpkg installs it. There `dpkg -L`
# must list the files, every binary must find its libraries, lilv must find
# the LV2 plug-in and the project's host test must load both plug-ins.
# Needs root and Debian's archive and takes well under a minute; skipped
# (exit code 77) without root or debootstrap.
# Usage: check-debian-package-in-debootstrap.sh <build dir> <source dir> <host test> <LV2 URI> <with renderer 0|1> <version>
set -euo pipefail
build=$1 source=$2 host_test=$3 lv2_uri=$4 with_render=$5 version=$6
. "$source/tests/install/expected-files.sh"
mirror=${KESTRUNE_DEBIAN_MIRROR:-http://deb.debian.org/debian}
if [ "$(id -u)" -ne 0 ] || ! command -v debootstrap >/dev/null; then
  echo "skipped: needs root and debootstrap"
  exit 77
fi

tmp=$(mktemp -d)
root="$tmp/root"
cleanup() {
  umount "$root/proc" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

(cd "$build" && cpack -G DEB -B "$tmp/cpack") >"$tmp/cpack.log" 2>&1 || { cat "$tmp/cpack.log"; fail "cpack"; }
debootstrap --variant=minbase bookworm "$root" "$mirror" >"$tmp/debootstrap.log" 2>&1 \
  || { tail -20 "$tmp/debootstrap.log"; fail "debootstrap"; }
mount -t proc proc "$root/proc"

cp "$tmp/cpack/kestrune_${version}_amd64.deb" "$host_test" "$root/tmp/"
in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive "$@"; }
in_root sh -c "apt-get update -qq && apt-get install -y -qq --no-install-recommends /tmp/kestrune_${version}_amd64.deb lilv-utils" \
  >"$tmp/apt.log" 2>&1 || { tail -30 "$tmp/apt.log"; fail "apt-get install of the package"; }

if in_root dpkg-query -W -f '${Package}\n' | grep -q -- '-dev$'; then
  fail "installing kestrune pulled in development packages"
fi
listed=$(in_root dpkg -L kestrune | while read -r p; do [ -f "$root$p" ] && echo "${p#/usr/}"; done | LC_ALL=C sort)
compare_lists "dpkg -L in the clean system" "$(expected_files "$with_render")" "$listed"

for f in $(echo "$listed" | grep -E '^bin/|\.so$'); do
  if in_root ldd "/usr/$f" | grep 'not found'; then fail "/usr/$f lacks libraries in the clean system"; fi
done
[ "$(in_root lv2ls)" = "$lv2_uri" ] || fail "lv2ls in the clean system does not list $lv2_uri"
in_root KESTRUNE_VST3_BUNDLE=/usr/lib/vst3/kestrune.vst3 KESTRUNE_LV2_BUNDLE=/usr/lib/lv2/kestrune.lv2 KESTRUNE_RENDER=/usr/bin/kestrune-render \
  "/tmp/$(basename "$host_test")" >"$tmp/host.log" 2>&1 \
  || { cat "$tmp/host.log"; fail "the host test does not load the plug-ins in the clean system"; }

echo "kestrune_${version}_amd64.deb installs and loads on a clean Debian 12"
