# The command-line program and the library's hidapi backend against virtual USB mice, in the
# test guest (run by vm-test.sh through run-vm.sh). Each group prints PASS or FAIL.
source "$(dirname "$0")/lib.sh"
: "${ORVIK_PROBE_BIN:?}"

orvik() { "$ORVIK_BIN" "$@"; }
# Collapses the column padding of `orvik info`.
squeeze() { sed 's/   */  /g'; }

SLATE=1532:0059   # #56 in the catalog: every feature, five stages
TRIAD=1532:0067   # #81: brightness on txn 0x3f, static colour in two requests
EARLY=1532:00d4   # #10
LATE=1532:0088    # #12
QUARTZ_BT=1532:0095  # #89, the catalog's Bluetooth model

start_mice \
  "id=slate,model=$SLATE,interfaces=0+1+2,serial=VM-SLATE-42,firmware=2.7,dpi_x=3200,dpi_y=3200,polling_code=0x02,brightness.0x04=77,active_stage=3,battery_raw=128,charging=1,threshold_raw=0x33,idle_seconds=420" \
  "id=triad,model=$TRIAD,plugged=no" \
  "id=early,model=$EARLY,plugged=no,serial=VM-EARLY" \
  "id=late,model=$LATE,plugged=no,serial=VM-LATE" \
  "id=bt,model=$QUARTZ_BT,bus=bluetooth,plugged=no,serial=VM-BT-5,battery_raw=64"
mouse set slate stages=400x400,900x900,2000x2000 >/dev/null

# ---------------------------------------------------------------------------------------------
begin "a mouse with interfaces 0, 1 and 2 is found and opened on interface 0"
node0=$(node_of slate 0)
[ -n "$node0" ] && [ -n "$(node_of slate 1)" ] && [ -n "$(node_of slate 2)" ] || fail "not all three hidraw nodes exist: $(mouse nodes slate)"
listing=$(orvik devices 2>&1)
echo "$listing" > "$A/devices.txt"
expect_eq "devices lists one record" 1 "$(echo "$listing" | grep -c .)"
expect_contains "devices" "interface 0  $node0" "$listing"
opened=$(orvik -vv info 2>&1 >/dev/null)
expect_contains "debug line of the open" "opening Norvel device 1532:0059 interface 0 path \"$node0\"" "$opened"
end

begin "orvik info shows the snapshot the virtual mouse holds"
info=$(orvik info 2>&1)
status=$?
echo "$info" > "$A/info.txt"
expect_eq "exit status" 0 "$status"
expected="Model  Norvel Slate (Wired)
VID:PID  1532:0059
Serial  VM-SLATE-42
Firmware  v2.7
DPI  3200
Polling rate  500 Hz
Brightness  77 (Logo)
Zones  Logo, Scroll, Left, Right
DPI stages  400, 900, 2000 (active: 3)
Battery  50 %, charging
Low battery  warning at 20 %
Idle time  420 s"
expect_eq "info" "$expected" "$(echo "$info" | squeeze)"
json=$(orvik info --json 2>&1)
expect_contains "--json" '"serial": "VM-SLATE-42"' "$json"
expect_contains "--json" '"idle_seconds": 420' "$json"
end

# ---------------------------------------------------------------------------------------------
begin "every settings command of orvik set changes the virtual mouse"
# arguments | state lines that must follow (separated by ;)
while IFS='|' read -r args want; do
  out=$(orvik set $args 2>&1)
  status=$?
  [ "$status" -eq 0 ] || fail "orvik set $args: exit status $status: $out"
  state=$(mouse state slate)
  IFS=';' read -ra lines <<<"$want"
  for line in "${lines[@]}"; do
    grep -qxF -- "$line" <<<"$state" || fail "orvik set $args: '$line' not in the state: $(grep -F "${line%%=*}=" <<<"$state")"
  done
done <<'TABLE'
dpi 1600|dpi_x=1600;dpi_y=1600
stages 2 400 800:600 1600|stages=0:400x400,1:800x600,2:1600x1600;active_stage=2
stages 1 12000|stages=0:12000x12000;active_stage=1
polling 125|polling_code=0x08
polling 1000|polling_code=0x01
brightness 9 --zone all|brightness.0x04=9;brightness.0x01=9;brightness.0x10=9;brightness.0x11=9
brightness 30 --zone scroll|brightness.0x01=30;brightness.0x04=9
brightness 42|brightness.0x04=42;brightness.0x01=30
effect static ff8000|effect_code=1;effect=01 04 01 00 00 01 ff 80 00
effect reactive 00ff00 --speed 3|effect_code=6;effect=01 04 05 00 03 01 00 ff 00
effect breath-dual ff0000 0000ff|effect_code=5;effect=01 04 02 02 00 02 ff 00 00 00 00 ff
effect spectrum|effect_code=2;effect=01 04 03 00 00 00
effect spectrum --zone all|effect.0x04=01 04 03 00 00 00;effect.0x01=01 01 03 00 00 00;effect.0x10=01 10 03 00 00 00;effect.0x11=01 11 03 00 00 00
effect off|effect_code=0;effect=01 04 00 00 00 00
idle 900|idle_seconds=900
idle 60|idle_seconds=60
threshold 10|threshold_raw=0x1a
threshold 100|threshold_raw=0x3f
TABLE
# Refused before anything is sent: the mouse sees no report.
sets_before=$(mouse_field slate feature_sets)
out=$(orvik set dpi 16001 2>&1)
expect_eq "dpi 16001 exit status" 2 "$?"
expect_contains "dpi 16001" "DPI 16001 is out of range for Norvel Slate (Wired): 100 to 16000" "$out"
out=$(orvik set idle 901 2>&1)
expect_contains "idle 901" "idle time 901 s is out of range for Norvel Slate (Wired): 60 to 900 s" "$out"
expect_eq "reports sent by refused commands" "$sets_before" "$(mouse_field slate feature_sets)"
expect_eq "protocol violations" 0 "$(mouse_field slate violations)"
mouse violations slate > "$A/violations-slate.txt"
end

begin "the model-specific forms reach the device (-d picks the model)"
mouse plug triad >/dev/null || fail "triad did not plug in"
out=$(orvik set -d $TRIAD brightness 10 2>&1) || fail "brightness: $out"
expect_eq "triad brightness" 10 "$(mouse_field triad brightness.0x00)"
out=$(orvik set -d $TRIAD effect static 123456 2>&1) || fail "static: $out"
expect_eq "triad static colour" 123456 "$(mouse_field triad static_colour)"
expect_eq "triad violations" 0 "$(mouse_field triad violations)"
expect_contains "without -d the earlier model is used" "Norvel Slate (Wired)" "$(orvik info 2>&1 | head -n1)"
mouse violations triad > "$A/violations-triad.txt"
mouse unplug triad >/dev/null
end

# ---------------------------------------------------------------------------------------------
begin "two supported mice: the one earlier in the catalog is chosen in either enumeration order"
mouse unplug slate >/dev/null
for order in "late early" "early late"; do
  for id in $order; do mouse plug "$id" >/dev/null || fail "$id did not plug in"; done
  # The enumeration as hidapi gives it: the mouse plugged in first comes first.
  listing=$("$ORVIK_PROBE_BIN" --list | grep '^1532:')
  echo "$order: $listing" >> "$A/enumeration-order.txt"
  first=${order%% *}
  want_first=$([ "$first" = early ] && echo "1532:00d4" || echo "1532:0088")
  expect_eq "first enumerated ($order)" "$want_first" "$(echo "$listing" | head -n1 | cut -d' ' -f1)"
  info=$(orvik info 2>&1 | squeeze)
  expect_contains "chosen ($order)" "Model  Norvel Garnet Mobile (Receiver)" "$info"
  expect_contains "chosen ($order)" "Serial  VM-EARLY" "$info"
  for id in $order; do mouse unplug "$id" >/dev/null; done
done
mouse plug slate >/dev/null || fail "slate did not plug back in"
end

# ---------------------------------------------------------------------------------------------
begin "unplugging in the middle of orvik set: disconnected message, exit status 1, no hang"
# A command that waited for the kernel's 5-second control time-out would take that much longer
# than the same command on a mouse that stays; the machine's load affects both alike.
start=$(now)
"$ORVIK_BIN" set dpi 1600 >/dev/null 2>&1 || fail "orvik set dpi 1600 failed"
usual=$(elapsed_since "$start")
mouse arm slate after-set >/dev/null
start=$(now)
out=$(timeout 30 "$ORVIK_BIN" set dpi 1700 2>&1)
status=$?
took=$(elapsed_since "$start")
echo "$out" > "$A/unplug-during-set.txt"
expect_eq "exit status" 1 "$status"
expect_eq "message" "error: set DPI: Norvel device disconnected" "$out"
expect_eq "the request reached the mouse before it left" 1700 "$(mouse_field slate dpi_x)"
awk -v t="$took" -v u="$usual" 'BEGIN { exit !(t < u + 4) }' || fail "took $took s, $usual s with the mouse staying"
mouse wait-unplugged slate >/dev/null || fail "the mouse did not leave"
mouse plug slate >/dev/null || fail "slate did not plug back in"
end

begin "hidapi's own failure texts and their classification"
texts="$A/failure-texts.txt"
: > "$texts"
node0=$(node_of slate 0)
probe() { timeout 20 "$ORVIK_PROBE_BIN" "$node0" --txn 0x3f "$@"; }
# Permission: another user opens the root-only node.
out=$(as_user "$ORVIK_PROBE_BIN" "$node0" --txn 0x3f)
echo "permission: $out" >> "$texts"
expect_contains "permission" "open: failed: hidapi error: Failed to open a device with path '$node0': Permission denied => PermissionDenied" "$out"
# Gone between opening and sending.
rm -f /tmp/go
probe --go-file /tmp/go > /tmp/probe.out &
pid=$!
for _ in $(seq 100); do grep -q '^open: ok' /tmp/probe.out && break; sleep 0.1; done
mouse unplug slate >/dev/null
touch /tmp/go
wait "$pid"
out=$(cat /tmp/probe.out)
echo "unplugged before the send: $out" >> "$texts"
expect_contains "before the send" "send: failed: hidapi error: ioctl (SFEATURE): No such device => Disconnected" "$out"
mouse plug slate >/dev/null
# Gone after the request was carried out, before the answer is read.
node0=$(node_of slate 0)
mouse arm slate after-set >/dev/null
out=$(probe)
echo "unplugged before the read: $out" >> "$texts"
expect_contains "before the read" "read: failed: hidapi error: ioctl (GFEATURE): No such device => Disconnected" "$out"
mouse wait-unplugged slate >/dev/null
# Gone with a transfer in flight: the kernel gives up after its control time-out.
for mode in on-set on-get; do
  mouse plug slate >/dev/null
  node0=$(node_of slate 0)
  mouse arm slate "$mode" >/dev/null
  start=$(now)
  out=$(probe)
  status=$?
  took=$(elapsed_since "$start")
  echo "unplugged with the request in flight ($mode, $took s): $out" >> "$texts"
  [ "$status" -eq 1 ] || fail "$mode: the probe ended with status $status: $out"
  mouse wait-unplugged slate >/dev/null
done
cat "$texts"
mouse plug slate >/dev/null
end

# ---------------------------------------------------------------------------------------------
begin "permission denied: another user gets the message of orvik info"
out=$(as_user "$ORVIK_BIN" info 2>&1)
expect_eq "exit status" 1 "$?"
expect_eq "message" 'error: permission denied opening Norvel HID device. Run `orvik udev install` to grant the local user access on Linux, or run with sudo' "$out"
end

begin "the udev rule's match keys agree with the real node's attributes"
node0=$(node_of slate 0)
orvik udev show > "$A/udev-rule.txt" 2>&1 || fail "orvik udev show failed"
udevadm info --attribute-walk --name="$node0" > "$A/attribute-walk.txt" 2>&1 || fail "udevadm failed"
# Splits the walk into one block per device, blocks separated by blank lines; the first block is
# the node itself.
rule_matches() {  # a rule line; true when every match key holds
  local line=$1 key value op own="" parents=""
  local rest=$line
  while [[ $rest =~ ([A-Z]+(\{[^}]*\})?)[[:space:]]*(==|!=)[[:space:]]*\"([^\"]*)\" ]]; do
    key=${BASH_REMATCH[1]} op=${BASH_REMATCH[3]} value=${BASH_REMATCH[4]}
    rest=${rest#*"${BASH_REMATCH[0]}"}
    case "$key" in
      SUBSYSTEMS|KERNELS|DRIVERS|ATTRS\{*) parents+="$key$op$value"$'\n' ;;
      *) own+="$key$op$value"$'\n' ;;
    esac
  done
  # Keys on the node itself: its own block. Keys ending in S: all in one block of the walk, the
  # node's own (where the walk spells them without the S) or a parent's.
  block_holds() {  # block-text keys
    local block=$1 keys=$2 k v o name found
    while IFS= read -r kv; do
      [ -n "$kv" ] || continue
      if [[ $kv == *"!="* ]]; then o='!='; else o='=='; fi
      k=${kv%%"$o"*}; v=${kv#*"$o"}
      name=$k
      if grep -q '^  looking at device' <<<"$block"; then
        name=${name/SUBSYSTEMS/SUBSYSTEM}; name=${name/KERNELS/KERNEL}
        name=${name/DRIVERS/DRIVER}; name=${name/ATTRS/ATTR}
      fi
      found=$(grep -F "    $name==" <<<"$block" | head -n1 | sed 's/^[^"]*"//; s/"$//')
      # shellcheck disable=SC2053
      if [ "$o" = '==' ]; then [[ $found == $v ]] || return 1; else [[ $found != $v ]] || return 1; fi
    done <<<"$keys"
  }
  local walk blocks=() b=""
  walk=$(cat "$A/attribute-walk.txt")
  while IFS= read -r l; do
    if [ -z "$l" ]; then [ -n "$b" ] && blocks+=("$b"); b=""; else b+="$l"$'\n'; fi
  done <<<"$walk"
  [ -n "$b" ] && blocks+=("$b")
  local node_block=""
  for b in "${blocks[@]}"; do
    if grep -q '^  looking at device' <<<"$b"; then node_block=$b; break; fi
  done
  block_holds "$node_block" "$own" || return 1
  [ -n "$parents" ] || return 0
  for b in "${blocks[@]}"; do
    grep -q 'looking at' <<<"$b" || continue
    block_holds "$b" "$parents" && return 0
  done
  return 1
}
matching=0
while IFS= read -r line; do
  [[ $line =~ ^[[:space:]]*# || -z ${line// } ]] && continue
  if rule_matches "$line"; then
    matching=$((matching + 1))
    echo "    matches the node: $line"
    expect_contains "the matching rule grants access" 'TAG+="uaccess"' "$line"
  else
    echo "    does not match the node: $line"
  fi
done < "$A/udev-rule.txt"
[ "$matching" -ge 1 ] || fail "no rule line of orvik udev show matches $node0 (see attribute-walk.txt)"
end

# ---------------------------------------------------------------------------------------------
begin "orvik battery --json and a save/load round trip against the virtual mouse"
"$ORVIK_BIN" set threshold 20 >/dev/null 2>&1 || fail "set threshold 20 failed"  # a value the mouse holds exactly
sets_before=$(mouse_field slate feature_sets)
json=$(orvik battery --json 2>&1)
expect_eq "battery --json exit status" 0 "$?"
echo "$json" > "$A/battery.json"
expect_eq "battery --json" '{"model":"Norvel Slate (Wired)","vid_pid":"1532:0059","status":"ok","level":50,"charging":true,"low_threshold":20}' "$json"
expect_eq "requests of one reading" 3 "$(($(mouse_field slate feature_sets) - sets_before))"
# The settings a file holds, as the mouse stores them.
settings_state() { mouse state slate | grep -E '^(dpi_x|dpi_y|stages|active_stage|polling_code|brightness\.0x..|idle_seconds|threshold_raw)='; }
saved_state=$(settings_state)
out=$(orvik save "$A/settings.json" 2>&1) || fail "save: $out"
for args in "dpi 1234" "stages 2 500 700" "polling 125" "brightness 3" "idle 120" "threshold 10"; do
  out=$(orvik set $args 2>&1) || fail "set $args: $out"
done
[ "$(settings_state)" != "$saved_state" ] || fail "the settings did not change"
out=$(orvik load "$A/settings.json" 2>&1)
status=$?
echo "$out" > "$A/load.txt"
expect_eq "load exit status ($out)" 0 "$status"
expect_eq "the mouse's settings after load" "$saved_state" "$(settings_state)"
out=$(orvik save "$A/settings-again.json" 2>&1) || fail "second save: $out"
cmp -s "$A/settings.json" "$A/settings-again.json" || fail "the second save differs: $(diff "$A/settings.json" "$A/settings-again.json")"
expect_eq "protocol violations" 0 "$(mouse_field slate violations)"
end

begin "a mouse on the Bluetooth bus (uhid, bus 0x0005) is found and opened"
node=$(mouse plug bt | sed -n 's/^node\.-1=//p')
[ -n "$node" ] || fail "no hidraw node for the Bluetooth mouse"
listing=$("$ORVIK_PROBE_BIN" --list | grep "^$QUARTZ_BT ")
expect_eq "hidapi's record" "$QUARTZ_BT -1 $node" "$listing"
info=$(orvik info -d $QUARTZ_BT 2>&1 | squeeze)
echo "$info" > "$A/info-bluetooth.txt"
expect_contains "info" "Model  Norvel Quartz V2 (Bluetooth)" "$info"
expect_contains "info" "Serial  VM-BT-5" "$info"
expect_contains "info" "Battery  25 %, not charging" "$info"
out=$(orvik set -d $QUARTZ_BT dpi 2400 2>&1) || fail "set dpi: $out"
expect_eq "dpi on the wire" 2400 "$(mouse_field bt dpi_x)"
expect_eq "protocol violations" 0 "$(mouse_field bt violations)"
mouse unplug bt >/dev/null || fail "the Bluetooth mouse did not leave"
end

finish
