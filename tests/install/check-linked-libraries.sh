#!/usr/bin/env bash
# A plug-in binary links only what it uses: no audio-file codec (FLAC, Ogg,
# Vorbis, Opus, MP3, libsndfile), no curl and, where it has no editor, no
# image codec (PNG, JPEG). A host loads every plug-in into its own process,
# and each library a plug-in drags in is one more a host's users must have,
# and one more to clash.
# Usage: check-linked-libraries.sh with-images|without-images <binary>...
set -euo pipefail
unwanted_names='flac|ogg|vorbis|opus|mp3lame|mpg123|sndfile|curl'
if [ "$1" = without-images ]; then unwanted_names+='|png|jpeg|turbojpeg'; fi
shift
status=0
for binary in "$@"; do
  libs=$(ldd "$binary") || { echo "FAIL: ldd $binary"; exit 1; }
  unwanted=$(echo "$libs" | grep -Ei "lib($unwanted_names)[^ ]*\.so" || true)
  if [ -n "$unwanted" ]; then
    echo "FAIL: $binary links:"
    echo "$unwanted"
    status=1
  else
    echo "$binary: $(echo "$libs" | awk '{print $1}' | tr '\n' ' ')"
  fi
done
exit $status
