# The agent with the udev daemon running in the test guest: with remembered settings for a model,
# the mouse unplugged and plugged in again gets exactly those settings on the wire within a few
# seconds of udev's announcement, each once and nothing else written; a resume (logind's
# PrepareForSleep(false), emitted on a private system bus) does the same. Figures (announcement
# to the last restored byte, the agent's resident memory) land in agent-figures.txt.
#
# Times come from one clock: the monotonic clock, which stamps udevadm monitor's events and the
# front end's request log.
source "$(dirname "$0")/lib.sh"

SLATE=1532:0059
start_udev
add_udev_rule 70-orvik-vm-access 'SUBSYSTEM=="hidraw", KERNELS=="*:1532:*", RUN+="/bin/chmod 0666 $devnode"'
start_mice "id=slate,model=$SLATE"

home=/tmp/agent-home
mkdir -p "$home" && chown 1000:1000 "$home"
user_env=(env HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_STATE_HOME="$home/state")
orvik_as_user() { as_user "${user_env[@]}" "$ORVIK_BIN" "$@"; }
remembered="$home/config/orvik/remembered/1532-0059.json"
figures="$A/agent-figures.txt"
: >"$figures"

events="$A/udev-monitor.txt"
udevadm monitor --udev --subsystem-match=hidraw >"$events" 2>&1 &
monitor=$!

# writes_since N: the settings requests (command ids below 0x80; the others are queries) after
# the first N requests, one "class:id" per line.
requests_count() { mouse requests slate | grep -c ' '; }
writes_since() { mouse requests slate | tail -n +"$(($1 + 1))" | awk '{ split($1, c, ":"); if (c[2] ~ /^[0-7]/) print $1 }'; }
last_write_at() { mouse requests slate | tail -n +"$(($1 + 1))" | awk '{ split($1, c, ":"); if (c[2] ~ /^[0-7]/) t = $2 } END { print t }'; }
# settings_state: the mouse's settings, without counters and plug data.
settings_state() { mouse state slate | grep -E '^(dpi_|stages|active_stage|polling|brightness|effect|static_colour|idle_seconds|threshold_raw)'; }
ms() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%d", (b - a) * 1000 }'; }
# wait_writes MARK COUNT: waits up to 30 s for COUNT settings requests after MARK.
wait_writes() {
  for _ in $(seq 120); do
    [ "$(writes_since "$1" | grep -c .)" -ge "$2" ] && return 0
    sleep 0.25
  done
  return 1
}

# ---------------------------------------------------------------------------------------------
begin "remembered settings, and what a load of them writes"
orvik_as_user set dpi 1800 >/dev/null || fail "orvik set dpi"
orvik_as_user set polling 500 >/dev/null || fail "orvik set polling"
orvik_as_user set idle 420 >/dev/null || fail "orvik set idle"
mkdir -p "$(dirname "$remembered")" && chown -R 1000:1000 "$home/config"
orvik_as_user save "$remembered" >/dev/null || fail "orvik save"
mark=$(requests_count)
orvik_as_user load "$remembered" >"$A/reference-load.txt" || fail "orvik load"
expected=$(writes_since "$mark")
count=$(grep -c . <<<"$expected")
[ "$count" -ge 5 ] || fail "the reference load wrote only $count settings"
expected_state=$(settings_state)
echo "a load of the remembered file writes $count settings: $(echo $expected)" | tee -a "$figures"
end

# A private system bus (logind's signal comes on it) and a session bus for the user.
cat >/run/orvik-bus.conf <<CONF
<busconfig><type>system</type><listen>unix:path=/run/orvik-system-bus</listen><auth>EXTERNAL</auth>
<policy context="default"><allow user="*"/><allow send_destination="*"/><allow receive_sender="*"/><allow own="*"/></policy></busconfig>
CONF
dbus-daemon --config-file=/run/orvik-bus.conf --fork --print-pid=1 >"$A/system-bus.pid" || fail "no system bus"
export DBUS_SYSTEM_BUS_ADDRESS=unix:path=/run/orvik-system-bus
sed 's|unix:path=/run/orvik-system-bus|unix:path=/tmp/agent-home/session-bus|; s|<type>system</type>|<type>session</type>|' \
  /run/orvik-bus.conf >/tmp/agent-session.conf
chmod 0644 /tmp/agent-session.conf
as_user dbus-daemon --config-file=/tmp/agent-session.conf --fork --print-pid=1 >"$A/session-bus.pid" ||
  fail "no session bus"
session=unix:path=/tmp/agent-home/session-bus

begin "the agent starts and restores the present mouse once"
orvik_as_user set dpi 800 >/dev/null
mark=$(requests_count)
# Started without the shell function, so that $! is the agent itself (setpriv, env and orvik
# each exec the next) and SIGTERM reaches it.
setpriv --reuid=1000 --regid=1000 --clear-groups "${user_env[@]}" DBUS_SESSION_BUS_ADDRESS="$session" \
  DBUS_SYSTEM_BUS_ADDRESS="$DBUS_SYSTEM_BUS_ADDRESS" "$ORVIK_BIN" agent 2>"$A/agent.log" &
agent=$!
wait_writes "$mark" "$count" || fail "no restore at start: $(cat "$A/agent.log")"
sleep 2
expect_eq "settings written at start" "$(echo $expected)" "$(echo $(writes_since "$mark"))"
expect_eq "the mouse's settings" "$expected_state" "$(settings_state)"
end

for cycle in 1 2; do
  begin "plug-in $cycle: the remembered settings go out on the announcement, each once"
  mouse unplug slate >/dev/null || fail "the mouse did not leave"
  mouse set slate dpi_x=800 dpi_y=800 polling_code=0x01 idle_seconds=300 >/dev/null
  mark=$(requests_count)
  events_mark=$(wc -l <"$events")
  node0=$(mouse plug slate | sed -n 's/^node\.0=//p')
  wait_writes "$mark" "$count" || fail "not restored within 30 s: $(tail -3 "$A/agent.log")"
  sleep 3  # anything more would come now
  expect_eq "settings written" "$(echo $expected)" "$(echo $(writes_since "$mark"))"
  expect_eq "the mouse's settings" "$expected_state" "$(settings_state)"
  announced=$(tail -n +"$((events_mark + 1))" "$events" |
    sed -n "s|^UDEV *\[\([0-9.]*\)\] *add .*/hidraw/${node0#/dev/} (hidraw)\$|\1|p" | head -n1)
  last=$(last_write_at "$mark")
  if [ -n "$announced" ] && [ -n "$last" ]; then
    echo "plug-in $cycle: udev's announcement to the last restored byte $(ms "$announced" "$last") ms" | tee -a "$figures"
    [ "$(ms "$announced" "$last")" -le 10000 ] || fail "restored $(ms "$announced" "$last") ms after the announcement"
  else
    fail "no announcement or no write time ($announced, $last)"
  fi
  expect_eq "protocol violations" 0 "$(mouse_field slate violations)"
  end
done

begin "a resume (PrepareForSleep false) restores the mouse once; going to sleep does nothing"
mouse set slate dpi_x=800 dpi_y=800 polling_code=0x01 idle_seconds=300 >/dev/null
mark=$(requests_count)
"$ORVIK_FAKE_LOGIND_BIN" true || fail "PrepareForSleep(true) not emitted"
sleep 2
expect_eq "settings written on going to sleep" "" "$(writes_since "$mark")"
emitted=$(now)
"$ORVIK_FAKE_LOGIND_BIN" false || fail "PrepareForSleep(false) not emitted"
wait_writes "$mark" "$count" || fail "not restored after the resume: $(tail -3 "$A/agent.log")"
sleep 3
expect_eq "settings written" "$(echo $expected)" "$(echo $(writes_since "$mark"))"
expect_eq "the mouse's settings" "$expected_state" "$(settings_state)"
echo "resume: signal emitted to the last restored byte $(ms "$emitted" "$(last_write_at "$mark")") ms (emitter start included)" |
  tee -a "$figures"
end

begin "the agent's memory, and SIGTERM ends it cleanly"
echo "agent resident memory: $(sed -n 's/^VmRSS: *//p' /proc/$agent/status) (sanitizer build: $(grep -c asan /proc/$agent/maps) asan mappings)" |
  tee -a "$figures"
kill -TERM "$agent"
wait "$agent"
expect_eq "exit status" 0 "$?"
expect_eq "log lines" 4 "$(grep -c 'restored' "$A/agent.log")"
cat "$A/agent.log"
end

kill "$monitor" 2>/dev/null
kill "$(cat "$A/session-bus.pid")" "$(cat "$A/system-bus.pid")" 2>/dev/null
finish
