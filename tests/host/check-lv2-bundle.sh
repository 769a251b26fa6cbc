#!/usr/bin/env bash
# What LV2 hosts learn from the bundle. lilv (through lv2info) must find the
# plug-in as a compressor, with its stereo audio ports, the 31 parameters as
# input control ports in the parameters' order with their ranges and
# defaults, the host bypass, free-wheeling and latency ports and the meters; every
# parameter carries its unit; the skewed ranges whose skew is close to a
# logarithmic mapping (the attack and release multipliers, the cut filters)
# are marked logarithmic for hosts' generic sliders; and sord_validate finds
# no error against the LV2 schemas that lv2-dev installs. The editor is
# listed as its X11 UI.
# Usage: check-lv2-bundle.sh <bundle dir> <URI>
set -euo pipefail
bundle=$1 uri=$2
fail() {
  echo "FAIL: $*"
  exit 1
}
sorted() { tr ',' '\n' <<<"$1" | LC_ALL=C sort | paste -sd, -; }

info=$(LV2_PATH="$(dirname "$bundle"):/usr/lib/lv2" lv2info "$uri") || fail "lv2info found no plug-in $uri"
for expected in "Name:              kestrune" "Class:             Compressor Plugin" "Has latency:       yes, reported by port 6"; do
  grep -qF "$expected" <<<"$info" || fail "lv2info lacks '$expected':"$'\n'"$info"
done
# kestrune's own editor is the plug-in's X11 UI, a binary of the bundle.
ui=$(awk '/^\tUIs:/ { on = 1; next } on && /^\t[A-Z]/ { on = 0 } on' <<<"$info")
for expected in "$uri#ui" "Class:  http://lv2plug.in/ns/extensions/ui#X11UI" "kestrune.lv2/kestrune_ui.so"; do
  grep -qF "$expected" <<<"$ui" || fail "lv2info lists no UI with '$expected':"$'\n'"$ui"
done
if grep -q "Required Features" <<<"$info"; then
  fail "the plug-in requires a feature: $(grep -A3 'Required Features' <<<"$info")"
fi

# One line per port: index symbol minimum maximum default properties.
ports=$(awk '
  /^\tPort [0-9]+:/ { if (sym != "") print idx, sym, min, max, def, props; idx = $2; sub(":", "", idx); sym = ""; min = "-"; max = "-"; def = "-"; props = ""; inprops = 0 }
  /Symbol:/ { sym = $2; inprops = 0 }
  /Minimum:/ { min = $2 + 0; inprops = 0 }
  /Maximum:/ { max = $2 + 0; inprops = 0 }
  /Default:/ { def = $2 + 0; inprops = 0 }
  /Properties:/ { inprops = 1; p = $2; sub(/.*#/, "", p); props = p; next }
  inprops && /^\t\t +http/ { p = $1; sub(/.*#/, "", p); props = props "," p }
  /^$/ { inprops = 0 }
  END { print idx, sym, min, max, def, props }' <<<"$info")

# The expected table, in the parameters' fixed order: index symbol min max
# default properties (sorted, comma-separated) unit.
expected=""
index=9
add() { expected+="$index $1 $2 $3 $4 $5 $6"$'\n'; index=$((index + 1)); }
for slot in 0 1 2 3 4 5 6; do
  add "slot${slot}_enabled" 0 1 1 toggled -
  add "slot${slot}_blend" 0 1 1 "" coef
  add "slot${slot}_trim" -18 18 0 "" db
done
add output_gain -18 18 0 "" db
add pre_gain -18 18 0 "" db
add attack_mult 0.25 4 1 logarithmic coef
add release_mult 0.25 4 1 logarithmic coef
add pre_hpf 20 500 20 integer,logarithmic hz
add pre_lpf 2000 20000 20000 integer,logarithmic hz
add post_hpf 20 500 20 integer,logarithmic hz
add post_lpf 2000 20000 20000 integer,logarithmic hz
add mix 0 1 1 "" coef
add deharsh 0 1 0 "" coef

units=$(sordi -i turtle -o ntriples "$bundle/kestrune.ttl" 2>/dev/null)
count=0
while read -r i symbol lo hi def props unit; do
  [ -n "$i" ] || continue
  # props may be empty, which shifts the fields.
  if [ -z "$unit" ]; then unit=$props; props=""; fi
  line=$(grep -E "^$i $symbol " <<<"$ports") || fail "lv2info lists no port $i '$symbol':"$'\n'"$ports"
  read -r _ _ flo fhi fdef fprops <<<"$line"
  for pair in "minimum:$lo:$flo" "maximum:$hi:$fhi" "default:$def:$fdef"; do
    IFS=: read -r what want got <<<"$pair"
    awk -v a="$want" -v b="$got" 'BEGIN { exit !(a + 0 == b + 0) }' || fail "$symbol: $what $got, expected $want"
  done
  # lv2info lists a port's properties in no fixed order: compared as sets.
  [ "$(sorted "$fprops")" = "$props" ] || fail "$symbol: properties '$fprops', expected '$props'"
  # The port's blank node carries the symbol and the unit.
  node=$(grep -F "<http://lv2plug.in/ns/lv2core#symbol> \"$symbol\"" <<<"$units" | awk '{print $1}')
  found=$(grep -F "$node <http://lv2plug.in/ns/extensions/units#unit>" <<<"$units" | sed 's/.*units#\([a-z]*\)>.*/\1/' || true)
  [ "$found" = "${unit/-/}" ] || fail "$symbol: unit '${found}', expected '${unit/-/}'"
  count=$((count + 1))
done <<<"$expected"
[ "$count" = 31 ] || fail "checked $count control ports, expected 31"

# Ports 6 to 8 keep the indices of the previous build's latency,
# free-wheeling and bypass ports (hosts restore old sessions by index).
grep -qE '^6 latency .*reportsLatency' <<<"$ports" || fail "the latency port: $(grep '^6 ' <<<"$ports")"
grep -qE '^7 freeWheeling 0 1 0 ' <<<"$ports" || fail "the free-wheeling port: $(grep '^7 ' <<<"$ports")"
bypass=$(grep -E '^8 enabled 0 1 1 ' <<<"$ports") || fail "the bypass port: $(grep '^8 ' <<<"$ports")"
read -r _ _ _ _ _ bypassProps <<<"$bypass"
[ "$(sorted "$bypassProps")" = "notOnGUI,toggled" ] || fail "the bypass port's properties: '$bypassProps'"
[ "$(grep -c '_gain_reduction ' <<<"$ports")" = 7 ] || fail "expected seven gain-reduction meters"
[ "$(grep -c 'deharsh_[37]k_cut ' <<<"$ports")" = 2 ] || fail "expected two DeHarsh meters"
[ "$(wc -l <<<"$ports")" = 47 ] || fail "expected 47 ports, found $(wc -l <<<"$ports")"

# The schemas of LV2 and its extensions, as lv2-dev installs them.
schemas=$(dpkg -L lv2-dev | grep -E '^/usr/lib/lv2/[^/]+\.lv2/[^/]+\.ttl$')
report=$(sord_validate $schemas "$bundle"/*.ttl 2>&1) || true
grep -q "Found 0 errors" <<<"$report" || fail "sord_validate:"$'\n'"$report"
echo "lv2info: 31 parameter ports with ranges, defaults and units; sord_validate: no errors"
