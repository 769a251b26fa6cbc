#!/usr/bin/env bash
# Headless jalv, the LV2 reference host, on a JACK server of its own (the
# dummy driver, under a name no other run uses): it loads the plug-in,
# takes parameter values typed at its console ("SYMBOL = VALUE") and on its
# command line (-c SYMBOL=VALUE) and lists them back while it runs.
# Usage: check-jalv.sh <bundle dir> <URI>
set -euo pipefail
bundle=$1 uri=$2
tmp=$(mktemp -d)
server="kestrune-jalv-$$-$RANDOM"
jack_pid="" jalv_pid=""
# Ends a process and waits up to 10 s for it, then kills it outright.
stop() {
  local pid=$1 deadline=$((SECONDS + 10))
  kill "$pid" 2>/dev/null || return 0
  while kill -0 "$pid" 2>/dev/null && [ $SECONDS -lt $deadline ]; do sleep 0.05; done
  kill -9 "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}
# jalv leaves its JACK server before the server goes.
cleanup() {
  exec 3>&- 2>/dev/null || true
  [ -z "$jalv_pid" ] || stop "$jalv_pid"
  [ -z "$jack_pid" ] || stop "$jack_pid"
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  echo "--- jalv:"
  cat "$tmp/jalv.log" 2>/dev/null || true
  exit 1
}
# Waits up to 20 s for a line matching the pattern in the file.
wait_for() {
  local pattern=$1 file=$2 deadline=$((SECONDS + 20))
  until grep -qE "$pattern" "$file" 2>/dev/null; do
    [ $SECONDS -lt $deadline ] || fail "no '$pattern' in $file"
    sleep 0.05
  done
}

export JACK_DEFAULT_SERVER=$server JACK_NO_AUDIO_RESERVATION=1
jackd --no-realtime -n "$server" -d dummy -r 48000 -p 256 >"$tmp/jack.log" 2>&1 &
jack_pid=$!
timeout 20 jack_wait -w -s "$server" >/dev/null || { cat "$tmp/jack.log"; fail "the JACK server did not start"; }

mkfifo "$tmp/console"
LV2_PATH="$(dirname "$bundle")" stdbuf -oL jalv -p -n "kestrune-$$" -c mix=0.25 "$uri" <"$tmp/console" >"$tmp/jalv.log" 2>&1 &
jalv_pid=$!
exec 3>"$tmp/console"

# jalv lists every control with its value when it starts (its output made
# line-buffered, as it prints through stdio).
wait_for '^deharsh = ' "$tmp/jalv.log"
grep -qx 'mix = 0.250000' "$tmp/jalv.log" || fail "-c mix=0.25 did not set mix"

echo "pre_gain = 6" >&3
echo "slot2_enabled = 0" >&3
echo "post_lpf = 9000" >&3
wait_for 'post_lpf = 9000.000000' "$tmp/jalv.log"
echo "controls" >&3
wait_for '^(> )*deharsh = .*' "$tmp/jalv.log"
listing=$(sed -n '/post_lpf = 9000.000000/,$p' "$tmp/jalv.log")
for expected in 'pre_gain = 6.000000' 'slot2_enabled = 0.000000' 'mix = 0.250000' 'post_lpf = 9000.000000'; do
  grep -qF "$expected" <<<"$listing" || fail "the listing after the changes lacks '$expected'"
done
kill -0 "$jalv_pid" 2>/dev/null || fail "jalv exited"
echo "jalv: controls set at the console and on the command line"
