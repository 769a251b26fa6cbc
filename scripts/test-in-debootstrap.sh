#!/usr/bin/env bash
# Runs the release stage of scripts/test.sh on a fresh minimal Debian 12, as a
# newcomer's machine would: `debootstrap --variant=minbase bookworm` with git,
# a clean clone of this checkout's HEAD (uncommitted changes are not in it),
# and there `bash scripts/test.sh` with KESTRUNE_TEST_STAGES=release. It shows
# that scripts/install-deps.sh installs everything the build, the tests and
# the packaging use: a package that only this machine happens to have fails
# here.
#
# Needs root and Debian's archive. KESTRUNE_DEBIAN_MIRROR is the archive
# (default: the one this machine's apt sources name for bookworm, else
# http://deb.debian.org/debian); the security archive is taken from this
# machine's sources where it names one. The downloads are kept short by this
# machine's apt cache (/var/cache/apt/archives, bind-mounted, so the chroot's
# downloads stay for the next run) and the compiler cache (ccache's folder,
# bind-mounted; KESTRUNE_DEBOOTSTRAP_CCACHE_DIR overrides it).
# KESTRUNE_TEST_JOBS is handed on where set.
#
# The chroot lives in a new folder under build/ and is deleted at the end,
# also on failure or interruption.
# Usage: bash scripts/test-in-debootstrap.sh
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$(pwd)

if [ "$(id -u)" -ne 0 ]; then
  echo "test-in-debootstrap: needs root (debootstrap, chroot and mounts)" >&2
  exit 1
fi
for tool in debootstrap git chroot mount unshare; do
  command -v "$tool" >/dev/null || { echo "test-in-debootstrap: $tool is not installed" >&2; exit 1; }
done

# The first URI this machine's apt sources give for suite $1 (one-line .list
# files and deb822 .sources files), or nothing.
host_archive() {
  local suite=$1
  {
    cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null \
      | sed -e 's/\[[^]]*\]//' | awk -v s="$suite" '$1 == "deb" && $3 == s { print $2 }' || true
    for f in /etc/apt/sources.list.d/*.sources; do
      [ -f "$f" ] || continue
      awk -v s="$suite" '
        function flush() { if (deb && enabled && suites ~ ("(^| )" s "( |$)")) print uri; deb = 0; enabled = 1; uri = ""; suites = "" }
        BEGIN { enabled = 1 }
        /^[ \t]*$/ { flush(); next }
        /^Types:/ { deb = ($0 ~ /[ \t]deb([ \t]|$)/) }
        /^Enabled:/ { enabled = ($2 != "no") }
        /^URIs:/ { uri = $2 }
        /^Suites:/ { $1 = ""; suites = substr($0, 2) }
        END { flush() }' "$f"
    done
  } | awk 'NR == 1'
}

mirror=${KESTRUNE_DEBIAN_MIRROR:-$(host_archive bookworm)}
mirror=${mirror:-http://deb.debian.org/debian}
security=$(host_archive bookworm-security)
apt_cache=/var/cache/apt/archives
ccache_dir=${KESTRUNE_DEBOOTSTRAP_CCACHE_DIR:-}
ccache_max=
if [ -z "$ccache_dir" ] && command -v ccache >/dev/null; then
  ccache_dir=$(ccache -k cache_dir)
fi
if [ -n "$ccache_dir" ]; then
  mkdir -p "$ccache_dir"
  # The host's own limit: ccache inside the chroot, with the default limit,
  # would otherwise trim the shared cache down to that.
  ccache_max=$(ccache -k max_size 2>/dev/null || true)
fi

# The chroot runs in mount and process namespaces of its own. The kernel drops
# the mounts with the namespace's last process: they never reach this
# machine's mount table (so no bind mount of the apt cache can be deleted
# through, and a killed run leaves nothing mounted) and none propagates back
# to /dev. Killing the namespace's first process kills every process in it
# (test servers included), which is how an interrupted run ends.
if [ "${1:-}" = --in-namespace ]; then
  work=$2
  root="$work/root"
  start=$SECONDS
  echo "debootstrap: bookworm (minbase, with git) from $mirror into $root"
  debootstrap --variant=minbase --include=git --cache-dir="$apt_cache" bookworm "$root" "$mirror" \
    >"$work/debootstrap.log" 2>&1 || { tail -n 30 "$work/debootstrap.log"; exit 1; }
  echo "debootstrap: $(du -sh "$root" | cut -f1) after $((SECONDS - start)) s"

  {
    echo "deb $mirror bookworm main"
    echo "deb $mirror bookworm-updates main"
    if [ -n "$security" ]; then echo "deb $security bookworm-security main"; fi
  } >"$root/etc/apt/sources.list"

  mount -t proc proc "$root/proc"
  mount -t sysfs -o ro sysfs "$root/sys"
  mount --bind /dev "$root/dev"
  mount -t tmpfs -o mode=1777 tmpfs "$root/dev/shm"
  mount -t devpts -o newinstance,ptmxmode=0666 devpts "$root/dev/pts"
  mount --bind "$apt_cache" "$root/var/cache/apt/archives"
  chroot_ccache=/root/.cache/ccache
  if [ -n "$ccache_dir" ]; then
    mkdir -p "$root$chroot_ccache"
    mount --bind "$ccache_dir" "$root$chroot_ccache"
  fi

  git clone --quiet "$source_dir" "$root/root/kestrune"
  echo "debootstrap: a clone of $(git -C "$source_dir" rev-parse --short HEAD) in /root/kestrune of the chroot"

  environment=(PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8
    DEBIAN_FRONTEND=noninteractive KESTRUNE_TEST_STAGES=release KESTRUNE_DEBIAN_MIRROR="$mirror")
  if [ -n "${KESTRUNE_TEST_JOBS:-}" ]; then environment+=(KESTRUNE_TEST_JOBS="$KESTRUNE_TEST_JOBS"); fi
  if [ -n "$ccache_dir" ]; then
    # The chroot's own statistics, read back below: how much the build in it
    # took from the cache.
    environment+=(CCACHE_DIR="$chroot_ccache" CCACHE_STATSLOG=/root/ccache-stats.log)
  fi
  if [ -n "$ccache_max" ]; then environment+=(CCACHE_MAXSIZE="$ccache_max"); fi
  if [ -n "${CI:-}" ]; then environment+=(CI="$CI"); fi
  chroot "$root" /usr/bin/env -i "${environment[@]}" bash -c 'cd /root/kestrune && bash scripts/test.sh'
  if [ -f "$root/root/ccache-stats.log" ]; then
    chroot "$root" /usr/bin/env -i "${environment[@]}" ccache --show-log-stats 2>/dev/null | grep -E 'Hits|Misses' | sed 's/^/debootstrap: ccache /' || true
  fi
  echo "debootstrap: the release stage passed on a fresh Debian 12 after $((SECONDS - start)) s in all"
  exit 0
fi

mkdir -p build
work=$(mktemp -d "$source_dir/build/debootstrap.XXXXXX")
root="$work/root"

namespace=
cleanup() {
  local status=$?
  set +e
  # unshare passes the kill on to the namespace's first process, and the
  # kernel to all the others.
  if [ -n "$namespace" ]; then
    kill -KILL "$namespace" 2>/dev/null
    wait "$namespace" 2>/dev/null
  fi
  # Nothing is mounted under the chroot out here; should anything be, the
  # folder is kept rather than deleted through the mount.
  if awk -v r="$root" 'index($5, r) == 1 { found = 1 } END { exit !found }' /proc/self/mountinfo; then
    echo "test-in-debootstrap: something is mounted under $root; $work is left in place" >&2
    exit 1
  fi
  echo "debootstrap: the chroot took $(du -sh "$work" 2>/dev/null | cut -f1) on disk"
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# In the background, so that a signal's trap runs at once rather than when
# the run ends.
unshare --mount --pid --fork --kill-child --propagation private -- \
  bash "$source_dir/scripts/test-in-debootstrap.sh" --in-namespace "$work" &
namespace=$!
status=0
wait "$namespace" || status=$?
namespace=
exit "$status"
