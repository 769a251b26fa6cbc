#!/usr/bin/env bash
# Each product needs only what it uses. A host loads every plug-in into its
# own process, and each library a product drags in is one more its users
# must have, and one more to clash; the renderer runs on machines without a
# desktop. The table gives, per product, the shared libraries it may link
# directly (every other library ldd lists must come from one of them) and the
# families of symbols it must not import (nm -D --undefined-only).
#
# The app, the VST3 and the LV2 UI open windows, and every JUCE window
# reaches JUCE's image loaders: the X11 window system builds the copy cursor
# from an embedded image with ImageFileFormat::loadFrom, which tries each
# format, and Debian's JUCE builds those on the system libpng and libjpeg.
# X11 itself, JACK and curl are opened with dlopen and are never linked.
#
# Usage: check-product-dependencies.sh PRODUCT=BINARY...   (app, vst3, lv2, lv2-ui, render)
set -euo pipefail

base='libstdc\+\+|libm|libgcc_s|libc|ld-linux-x86-64'
gui='libfontconfig|libfreetype|libpng16|libjpeg'
declare -A may_link=(
  [app]="$base|libasound|libz|$gui"
  [vst3]="$base|$gui"
  [lv2-ui]="$base|$gui"
  [lv2]="$base"
  [render]="$base|libsndfile"
)

codecs='FLAC__.*|vorbis_.*|ogg_.*|opus_.*|op_.*|mpg123_.*|lame_.*|sf_.*'
network='curl_.*|socket|connect|bind|listen|accept4?|getaddrinfo|gethostbyname.*'
devices='snd_.*|jack_.*'
images='png_.*|jpeg_.*'
desktop='X[A-Z].*|xcb_.*|Fc[A-Z].*|FT_.*|gtk_.*|g_.*'
declare -A must_not_import=(
  [app]="$codecs|$network"
  [vst3]="$codecs|$network|$devices"
  [lv2-ui]="$codecs|$network|$devices"
  [lv2]="$codecs|$network|$devices|$images|$desktop"
  # libsndfile reads and writes the files: sf_ is its interface.
  [render]="${codecs%|sf_.*}|$network|$devices|$images|$desktop"
)

status=0
fail() {
  echo "FAIL: $*"
  status=1
}

for item in "$@"; do
  product=${item%%=*} binary=${item#*=}
  [ -n "${may_link[$product]:-}" ] || { echo "unknown product '$product'"; exit 2; }
  [ -f "$binary" ] || { fail "$product: $binary does not exist"; continue; }

  needed=$(objdump -p "$binary" | awk '$1 == "NEEDED" {print $2}')
  for library in $needed; do
    [[ $library =~ ^(${may_link[$product]})\.so ]] || fail "$product links $library"
  done

  # Every library the loader maps must be needed by the binary or by one of
  # the libraries it needs.
  libraries=$(ldd "$binary") || { fail "$product: ldd $binary"; continue; }
  allowed=$needed
  for library in $needed; do
    path=$(echo "$libraries" | awk -v name="$library" '$1 == name && $3 ~ /^\// {print $3}')
    [ -n "$path" ] && allowed+=" $(ldd "$path" | awk '{print $1}')"
  done
  for library in $(echo "$libraries" | awk '{print $1}'); do
    case $library in linux-vdso.so.* | /*) continue ;; esac
    [[ " $(echo $allowed) " == *" $library "* ]] || fail "$product maps $library, which nothing it links needs"
  done

  imports=$(nm -D --undefined-only "$binary" | awk '{print $2}' | sed 's/@.*//')
  unwanted=$(echo "$imports" | grep -Ex "${must_not_import[$product]}" | tr '\n' ' ' || true)
  [ -z "$unwanted" ] || fail "$product imports $unwanted"

  echo "$product ($binary): links $(echo $needed); imports $(echo "$imports" | wc -l) symbols"
done
exit $status
