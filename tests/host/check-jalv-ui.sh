#!/usr/bin/env bash
# The editor as jalv.gtk3 shows it: jalv (on a JACK server of its own, the
# dummy driver, under a name no other run uses) embeds the plug-in's X11 UI
# in its window on a private X display. A screenshot of the window must hold
# the editor: its light background over most of the window and its dark ink
# (the strips' switches and rules). A value set at jalv's side
# (-c SYMBOL=VALUE) must reach the editor, so the window's pixels differ from
# a run with the defaults. When the host resizes the window, the editor
# fills the new size. jalv must then close cleanly.
# Usage: check-jalv-ui.sh <bundle dir> <URI> (run under with-x-server.sh)
set -euo pipefail
bundle=$1 uri=$2
[ -n "${DISPLAY:-}" ] || { echo "FAIL: no X display"; exit 1; }
tmp=$(mktemp -d)
server="kestrune-jalv-ui-$$-$RANDOM"
jack_pid="" jalv_pid=""
stop() {
  local pid=$1 deadline=$((SECONDS + 10))
  kill "$pid" 2>/dev/null || return 0
  while kill -0 "$pid" 2>/dev/null && [ $SECONDS -lt $deadline ]; do sleep 0.05; done
  kill -9 "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}
cleanup() {
  [ -z "$jalv_pid" ] || stop "$jalv_pid"
  [ -z "$jack_pid" ] || stop "$jack_pid"
  if [ -n "${KESTRUNE_KEEP_SCREENSHOTS:-}" ]; then cp "$tmp"/*.ppm "$KESTRUNE_KEEP_SCREENSHOTS"/ 2>/dev/null || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  echo "--- jalv:"
  cat "$tmp/jalv.log" 2>/dev/null || true
  exit 1
}

# Share of the pixels in a region of a PPM screenshot that are close to a
# colour: region "X Y W H" (fractions of the image), colour "R G B".
share() {
  python3 - "$1" "$2" "$3" <<'PY'
import sys
data = open(sys.argv[1], 'rb').read()
fields, pos = [], 0
while len(fields) < 4:
    while data[pos:pos + 1].isspace():
        pos += 1
    if data[pos:pos + 1] == b'#':
        pos = data.index(b'\n', pos)
        continue
    end = pos
    while not data[end:end + 1].isspace():
        end += 1
    fields.append(data[pos:end])
    pos = end
pos += 1
assert fields[0] == b'P6' and fields[3] == b'255', fields
w, h = int(fields[1]), int(fields[2])
fx, fy, fw, fh = (float(v) for v in sys.argv[2].split())
r, g, b = (int(v) for v in sys.argv[3].split())
x0, y0, x1, y1 = int(fx * w), int(fy * h), int((fx + fw) * w), int((fy + fh) * h)
near = total = 0
for y in range(y0, y1):
    row = data[pos + 3 * (y * w + x0):pos + 3 * (y * w + x1)]
    for i in range(0, len(row), 3):
        total += 1
        if abs(row[i] - r) <= 24 and abs(row[i + 1] - g) <= 24 and abs(row[i + 2] - b) <= 24:
            near += 1
print('%.4f' % (near / max(total, 1)))
PY
}
at_least() { python3 -c "import sys; sys.exit(0 if float('$1') >= float('$2') else 1)"; }

export JACK_DEFAULT_SERVER=$server JACK_NO_AUDIO_RESERVATION=1
jackd --no-realtime -n "$server" -d dummy -r 48000 -p 256 >"$tmp/jack.log" 2>&1 &
jack_pid=$!
timeout 20 jack_wait -w -s "$server" >/dev/null || { cat "$tmp/jack.log"; fail "the JACK server did not start"; }

# Starts jalv.gtk3 with the given -c settings and waits for its window to
# show the editor at the given size: sets $jalv_pid and $window.
start_jalv() {
  local name="kestrune-ui-$$-$RANDOM"
  LV2_PATH="$(dirname "$bundle")" jalv.gtk3 -n --jack-name "$name" -x "$@" "$uri" >"$tmp/jalv.log" 2>&1 &
  jalv_pid=$!
  window=""
  local deadline=$((SECONDS + 30))
  until window=$(xdotool search --onlyvisible --classname '^jalv.gtk3$' 2>/dev/null | head -n 1) && [ -n "$window" ]; do
    kill -0 "$jalv_pid" 2>/dev/null || fail "jalv.gtk3 exited before it showed a window"
    [ $SECONDS -lt $deadline ] || fail "jalv.gtk3 showed no window"
    sleep 0.1
  done
}
# Takes screenshots of the window until the editor's background covers most
# of it and its ink shows (the strips' On switches and the rules in the
# palette's text colour): the editor paints as its first idle calls run.
# Sets $bg and $ink to the shares of the window they cover.
shoot_editor() {
  local file=$1 deadline=$((SECONDS + 30))
  bg="" ink=""
  while :; do
    if import -window "$window" -depth 8 "$file" 2>/dev/null; then
      bg=$(share "$file" "0 0 1 1" "255 255 255")
      ink=$(share "$file" "0 0 1 1" "11 11 11")
      at_least "$bg" 0.6 && at_least "$ink" 0.01 && return 0
    fi
    kill -0 "$jalv_pid" 2>/dev/null || fail "jalv.gtk3 exited"
    [ $SECONDS -lt $deadline ] || fail "the window shows no editor (background share ${bg:-none}, ink ${ink:-none})"
    sleep 0.2
  done
}
close_jalv() {
  kill -TERM "$jalv_pid"
  local deadline=$((SECONDS + 20)) status
  while kill -0 "$jalv_pid" 2>/dev/null; do
    [ $SECONDS -lt $deadline ] || fail "jalv.gtk3 did not exit after SIGTERM"
    sleep 0.05
  done
  set +e
  wait "$jalv_pid"
  status=$?
  set -e
  jalv_pid=""
  [ "$status" -eq 0 ] || fail "jalv.gtk3 exited with status $status"
  if grep -qiE 'segmentation|abort|assert|leaked' "$tmp/jalv.log"; then fail "jalv.gtk3 reported a fault"; fi
}

# Defaults.
start_jalv
shoot_editor "$tmp/default.ppm"
size=$(xdotool getwindowgeometry "$window" | awk '/Geometry/ { print $2 }')
[ "$size" = "920x560" ] || fail "the window is $size, not the editor's 920x560"

# The host resizes its window: the editor's background reaches the new corner.
xdotool windowsize "$window" 1200 800
deadline=$((SECONDS + 30))
while :; do
  if import -window "$window" -depth 8 "$tmp/resized.ppm" 2>/dev/null; then
    corner=$(share "$tmp/resized.ppm" "0.85 0.85 0.15 0.15" "255 255 255")
    read -r w h < <(head -c 20 "$tmp/resized.ppm" | tr -s ' \n' ' ' | awk '{ print $2, $3 }')
    [ "$w" = 1200 ] && [ "$h" = 800 ] && at_least "$corner" 0.5 && break
  fi
  [ $SECONDS -lt $deadline ] || fail "after the resize to 1200x800 the window is ${w:-?}x${h:-?}, corner background ${corner:-none}"
  sleep 0.2
done
close_jalv

# Values set at jalv's side show in the editor: a slot switched off and the
# mix at a quarter change the window.
start_jalv -c slot2_enabled=0 -c mix=0.25
shoot_editor "$tmp/set.ppm"
cmp -s "$tmp/default.ppm" "$tmp/set.ppm" && fail "slot2_enabled=0 and mix=0.25 set at jalv's side did not change the editor"
changed=$(python3 - "$tmp/default.ppm" "$tmp/set.ppm" <<'PY'
import sys
a, b = (open(f, 'rb').read() for f in sys.argv[1:3])
print(sum(1 for i in range(0, min(len(a), len(b)), 3) if a[i:i + 3] != b[i:i + 3]))
PY
)
[ "$changed" -ge 200 ] || fail "only $changed pixels changed with slot2_enabled=0 and mix=0.25"
close_jalv
echo "jalv.gtk3: the editor shown at 920x560 (background share $bg, ink $ink), resized to 1200x800, $changed pixels changed by values set at jalv's side, closed cleanly"
