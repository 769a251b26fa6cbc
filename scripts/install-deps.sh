#!/usr/bin/env bash
# Installs every Debian package kestrune needs to build, test, benchmark and
# run: the toolchain, JUCE and its system libraries, the real hosts and
# servers the tests start (Xvfb, JACK's dummy driver, lilv, xsettingsd) and
# the fonts text renders with. Safe to run again.
set -euo pipefail

if [ "$(id -u)" -ne 0 ]; then
  SUDO=sudo
else
  SUDO=
fi

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config git clang-14 libclang-rt-14-dev
  clang-format ccache
  # JUCE and what its modules link against
  juce-modules-source
  libasound2-dev libjack-jackd2-dev libcurl4-openssl-dev libfreetype-dev
  libfontconfig1-dev libx11-dev libxcomposite-dev libxcursor-dev libxext-dev
  libxinerama-dev libxrandr-dev libxrender-dev libgl-dev
  libflac-dev libvorbis-dev libogg-dev libpng-dev libjpeg-dev zlib1g-dev
  # the renderer's audio files
  libsndfile1-dev
  # the LV2 plug-in: LV2 headers and schemas, lld (drops unreached code before linking libraries)
  lv2-dev lld
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev valgrind
  # the editor tests' real input events (XTEST)
  libxtst-dev
  # the update tests' HTTPS server (TLS and its own certificate)
  libssl-dev
  # real hosts and servers used by the tests
  xvfb xauth x11-utils xdotool xsettingsd jackd2 jack-capture lilv-utils
  # installing and packaging: CPack's Debian tools (it finds the binaries for
  # dpkg-shlibdeps with `file`), the clean-system chroots, the desktop entry's
  # check and the icons
  dpkg-dev file desktop-file-utils debootstrap librsvg2-bin
  # what the .deb depends on beyond the libraries it links (cmake/Install.cmake:
  # JUCE opens these with dlopen): the dpkg test installs the package into a
  # copy of this system's package database, where each must be installed
  libx11-6 libxext6 libxcursor1 libxinerama1 libxrandr2 libxss1
  # LV2 hosts and the schema validator for the plug-in's tests
  jalv sordi ardour
  # a GTK3 host of the LV2 UI built as Audacity builds its own (lilv, suil, GTK3)
  liblilv-dev libsuil-dev libgtk-3-dev
  # the embedded font is generated with fonttools; brotli reads woff2
  python3 python3-fonttools python3-brotli
  # text rendering: a sans-serif family for font matching
  fontconfig fonts-dejavu-core fonts-liberation2
  # audio examples and pictures
  sox gnuplot-nox imagemagick
  # peak memory of the renderer's long test
  time
)

export DEBIAN_FRONTEND=noninteractive
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -gt 0 ]; then
  $SUDO apt-get update
  $SUDO apt-get install -y --no-install-recommends -o DPkg::Lock::Timeout=600 "${missing[@]}"
fi
