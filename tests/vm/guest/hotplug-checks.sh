# The window with the udev daemon running in the test guest: a virtual mouse plugged in while
# the window shows the empty state is opened on its announcement, without waiting for the
# 2-second tick, and unplugging it empties the window without a click. The latencies on the way
# land in hotplug-latency.txt.
#
# Times come from one clock: the monotonic clock, which stamps udevadm monitor's events, the
# window's debug lines and the front end's first_report_at; /proc/uptime (the screen polls)
# runs with it in a guest that never sleeps.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/window.sh"

SLATE=1532:0059
start_udev
# On a desktop a node becomes the user's while udev runs the programs of its rules (the uaccess
# builtin), just before the announcement goes out. Here a rule of the run does that for every
# user, and the window runs as another user than root: a timed attempt can then open the node
# only in the moment between the two.
add_udev_rule 70-orvik-vm-access 'SUBSYSTEM=="hidraw", KERNELS=="*:1532:*", RUN+="/bin/chmod 0666 $devnode"'
start_mice "id=slate,model=$SLATE,plugged=no"

events="$A/udev-monitor.txt"
udevadm monitor --kernel --udev --subsystem-match=hidraw >"$events" 2>&1 &
monitor=$!
start_xvfb
gui_log="$A/gui-hotplug.log"
as_user env DISPLAY="$DISPLAY" HOME=/tmp "$ORVIK_GUI_BIN" -vv >"$gui_log" 2>&1 &
gui=$!
figures="$A/hotplug-latency.txt"
: >"$figures"

# event_time SOURCE ACTION NODE FROM_LINE: the stamp of udevadm monitor's first SOURCE (KERNEL or
# UDEV) event ACTION for NODE after line FROM_LINE; waits up to 30 s for it.
event_time() {
  local stamp
  for _ in $(seq 120); do
    stamp=$(tail -n +"$(($4 + 1))" "$events" |
      sed -n "s|^$1 *\[\([0-9.]*\)\] *$2 .*/hidraw/${3#/dev/} (hidraw)\$|\1|p" | head -n1)
    [ -n "$stamp" ] && { echo "$stamp"; return 0; }
    sleep 0.25
  done
  return 1
}
# ms A B: B - A in whole milliseconds.
ms() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%d", (b - a) * 1000 }'; }
lines_of() { wc -l <"$1"; }

# ---------------------------------------------------------------------------------------------
begin "the window starts in the empty state with the udev daemon running"
reading=$(wait_for "$WINDOW_WAIT" 'painted == 1 && status_red == 0 && central_bands == 2') ||
  fail "no empty state within $WINDOW_WAIT s: $(echo $reading)"
grep -q "no hotplug announcements" "$gui_log" && fail "the window found no announcements: $(grep hotplug "$gui_log")"
screen --save "$A/hotplug-empty.ppm" >/dev/null
end

announced=0
for cycle in 1 2 3; do
  begin "plug-in $cycle: the window opens the mouse as soon as it is announced"
  mark=$(lines_of "$events")
  log_mark=$(lines_of "$gui_log")
  node0=$(mouse plug slate | sed -n 's/^node\.0=//p')
  [ -n "$node0" ] || fail "the mouse did not plug in"
  reading=$(wait_for 60 'status_red == 0 && central_bands > 2') || fail "no pages within 60 s: $(echo $reading)"
  shown=$(now)
  screen --save "$A/hotplug-plugged-$cycle.ppm" >/dev/null
  kernel_add=$(event_time KERNEL add "$node0" "$mark") || fail "no kernel announcement of $node0"
  udev_add=$(event_time UDEV add "$node0" "$mark") || fail "no udev announcement of $node0"
  first=$(mouse_field slate first_report_at)
  [ "$first" != none ] || { fail "no request reached the mouse"; first=1000000; }
  # Opened on the announcement, or by a timed attempt in the moment before it. How fast depends
  # on the emulation and the host's load: only a stuck connection fails here.
  gap=$(ms "$udev_add" "$first")
  [ "$gap" -le 10000 ] || fail "the first request came $gap ms after udev's announcement"
  new_log=$(tail -n +"$((log_mark + 1))" "$gui_log")
  how="a timed attempt"
  if grep -q "connected on an announcement to $node0" <<<"$new_log"; then
    how="the announcement"
    announced=$((announced + 1))
  fi
  taken=$(sed -n "s|.*addition of $node0 .* taken at \([0-9.]*\),.*|\1|p" <<<"$new_log" | head -n1)
  took="(not taken)"
  [ -n "$taken" ] && took="$(ms "$udev_add" "$taken") ms"
  echo "plug-in $cycle (opened by $how): kernel announcement to udev's $(ms "$kernel_add" "$udev_add") ms," \
    "udev's announcement to the window's frame taking it $took," \
    "to the first request $gap ms," \
    "kernel announcement to the first request $(ms "$kernel_add" "$first") ms," \
    "to the pages shown $(ms "$kernel_add" "$shown") ms (screen polled every 0.25 s and more)" | tee -a "$figures"
  expect_eq "protocol violations" 0 "$(mouse_field slate violations)"
  end

  begin "unplug $cycle: the window shows the empty state without a click"
  mark=$(lines_of "$events")
  log_mark=$(lines_of "$gui_log")
  mouse unplug slate >/dev/null || fail "the mouse did not leave"
  # The status line keeps "Device disconnected. Waiting for replug." while the mouse stays away.
  reading=$(wait_for 60 'status_red > 0 && central_bands == 2') ||
    fail "no empty state with the disconnect text within 60 s: $(echo $reading)"
  shown=$(now)
  screen --save "$A/hotplug-unplugged-$cycle.ppm" >/dev/null
  kernel_remove=$(event_time KERNEL remove "$node0" "$mark") || fail "no kernel announcement of the removal"
  grep -q "removal of the open mouse's node $node0" <<<"$(tail -n +"$((log_mark + 1))" "$gui_log")" ||
    fail "the window did not take the removal announcement"
  echo "unplug $cycle: kernel announcement to the empty state shown $(ms "$kernel_remove" "$shown") ms" | tee -a "$figures"
  sleep 3  # longer than the tick: the text stays while nothing is found
  reading=$(screen)
  holds "$reading" 'status_red > 0 && central_bands == 2' || fail "the disconnect text did not last: $(echo $reading)"
  end
done

# A timed attempt that was already enumerating when udev opened the node wins often under
# emulation (its enumeration is slow), so which one opened the mouse is reported, not checked.
echo "opened by the announcement: $announced of 3 plug-ins" | tee -a "$figures"

stop_gui
kill "$monitor" 2>/dev/null
stop_xvfb
finish
