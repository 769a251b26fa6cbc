#!/usr/bin/env bash
# A plug-in binary links only what it uses: no audio-file codec (FLAC, Ogg,
# Vorbis, Opus, MP3, libsndfile), no image codec (PNG, JPEG) and no curl. A
# host loads every plug-in into its own process, and each library a plug-in
# drags in is one more a host's users must have, and one more to clash.
# Usage: check-linked-libraries.sh <binary>...
set -euo pipefail
status=0
for binary in "$@"; do
  libs=$(ldd "$binary") || { echo "FAIL: ldd $binary"; exit 1; }
  unwanted=$(echo "$libs" | grep -Ei 'lib(flac|ogg|vorbis|opus|mp3lame|mpg123|sndfile|png|jpeg|turbojpeg|curl)[^ ]*\.so' || true)
  if [ -n "$unwanted" ]; then
    echo "FAIL: $binary links:"
    echo "$unwanted"
    status=1
  else
    echo "$binary: $(echo "$libs" | awk '{print $1}' | tr '\n' ' ')"
  fi
done
exit $status
