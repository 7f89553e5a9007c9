# The agent as a user really runs it, under systemd as PID 1 (run-vm.sh --systemd): lingering
# starts the user's service manager, `orvik agent enable` starts the agent's unit before any
# desktop, then a desktop comes up the way a session brings it (an X server and a window manager,
# DISPLAY put into the manager's environment, graphical-session.target reached). A window linked
# to a profile, activated, puts the profile on the virtual USB mouse; after the X server restarts
# on the same display, the agent follows the new one. Figures in session-figures.txt; the
# agent's journal, its unit and `orvik agent status` land beside them.
#
# This script runs as root in the scenario unit; the user's programs run through `as_tester`.
source "$(dirname "$0")/lib.sh"
: "${ORVIK_BIN:?}"

TESTER=orvik-test
TESTER_UID=4711
RUNTIME=/run/user/$TESTER_UID
SLATE=1532:0059
export DISPLAY=:5
figures="$A/session-figures.txt"
: >"$figures"

figure() { echo "$*" | tee -a "$figures"; }
# as_tester COMMAND...: as the test user, with the environment a log-in gives and the build's
# programs on PATH.
as_tester() {
  setpriv --reuid=$TESTER_UID --regid=$TESTER_UID --init-groups \
    env HOME=/home/$TESTER USER=$TESTER LOGNAME=$TESTER XDG_RUNTIME_DIR=$RUNTIME \
    DBUS_SESSION_BUS_ADDRESS=unix:path=$RUNTIME/bus PATH="$(dirname "$ORVIK_BIN"):$PATH" "$@"
}
user_systemctl() { as_tester systemctl --user "$@"; }
# wait_until SECONDS COMMAND...: polls COMMAND every 0.1 s; its status.
wait_until() {
  local deadline
  deadline=$(awk -v t="$(now)" -v l="$1" 'BEGIN { print t + l }')
  shift
  until "$@"; do
    awk -v t="$(now)" -v d="$deadline" 'BEGIN { exit !(t >= d) }' && return 1
    sleep 0.1
  done
}
dpi_is() { [ "$(mouse_field slate dpi_x)" = "$1" ]; }
x_answers() { as_tester xdotool getdisplaygeometry >/dev/null 2>&1; }
# A window manager names itself on the root window.
wm_named() { as_tester xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }

# The X server's process, from its lock file (the one $! names is a subshell).
x_server() { tr -dc '0-9' <"/tmp/.X${DISPLAY#:}-lock" 2>/dev/null; }
start_desktop() {
  mkdir -p /tmp/.X11-unix && chmod 1777 /tmp/.X11-unix
  echo "--- Xvfb started $(now) s after the boot" >>"$A/xvfb.log"
  as_tester Xvfb "$DISPLAY" -screen 0 800x600x24 -nolisten tcp >>"$A/xvfb.log" 2>&1 &
  wait_until 60 x_answers || { fail "the X server did not come up: $(tail -3 "$A/xvfb.log")"; return 1; }
  xvfb=$(x_server)
  as_tester openbox --sm-disable >>"$A/openbox.log" 2>&1 &
  wait_until 60 wm_named || { fail "openbox did not come up: $(tail -3 "$A/openbox.log")"; return 1; }
}
# open_window NAME: an xmessage window of that instance name; its id in $window.
open_window() {
  as_tester xmessage -name "$1" "$1" >>"$A/windows.log" 2>&1 &
  window=$(as_tester timeout 60 xdotool search --sync --classname "^$1\$" | head -n1)
  [ -n "$window" ] || fail "no window $1"
}
activate() { as_tester xdotool windowactivate --sync "$1" >/dev/null 2>>"$A/windows.log" || fail "cannot activate $1"; }
# follows LABEL: activates an unlinked window (the remembered DPI 800 is on the mouse after it),
# then the linked one (its profile's DPI 1600); the time from its activation to the mouse.
follows() {
  activate "$desk"
  wait_until 30 dpi_is 800 || fail "$1: the unlinked window in front left DPI $(mouse_field slate dpi_x)"
  local start
  start=$(now)
  activate "$game"
  if wait_until 30 dpi_is 1600; then
    figure "$1: the linked window activated to its profile on the mouse: $(elapsed_since "$start") s"
  else
    fail "$1: the profile did not reach the mouse (DPI $(mouse_field slate dpi_x)); the agent says: $(as_tester orvik agent status 2>&1)"
  fi
}

# ---------------------------------------------------------------------------------------------
begin "lingering starts the test user's service manager"
figure "guest: scenario unit started $(now) s after the boot"
useradd --create-home --uid $TESTER_UID --shell /bin/bash $TESTER || fail "useradd"
loginctl enable-linger $TESTER || fail "loginctl enable-linger"
if wait_until 120 systemctl is-active --quiet user@$TESTER_UID.service; then
  figure "guest: the user's manager up $(now) s after the boot"
else
  fail "user@$TESTER_UID.service: $(systemctl status user@$TESTER_UID.service 2>&1 | head -5)"
fi
end

begin "a virtual mouse, remembered settings and a profile linked to an application"
add_udev_rule 70-orvik-vm-access 'SUBSYSTEM=="hidraw", KERNELS=="*:1532:*", MODE="0666"'
start_mice "id=slate,model=$SLATE"
udevadm settle --timeout=60
# The mouse's own DPI set through its control socket: fewer runs of orvik, each slow under emulation.
{
  mouse set slate dpi_x=1600 dpi_y=1600 && as_tester orvik profile save game &&
    as_tester orvik profile apps game add orvikgame &&
    mouse set slate dpi_x=800 dpi_y=800 && as_tester orvik remember
} >"$A/setup.txt" 2>&1 || fail "the set-up commands: $(cat "$A/setup.txt")"
dpi_is 800 || fail "the mouse holds DPI $(mouse_field slate dpi_x)"
end

enable_agent() {
  begin "orvik agent enable starts the agent's unit"
  # The sanitizer build's agent keeps its allocations at exit; the debug log shows each switch.
  user_systemctl set-environment ASAN_OPTIONS=detect_leaks=0 ORVIK_LOG=orvik_agent=debug
  as_tester orvik agent enable >"$A/agent-enable.txt" 2>&1 || fail "orvik agent enable: $(cat "$A/agent-enable.txt")"
  user_systemctl cat orvik-agent.service >"$A/agent-unit.txt" 2>&1
  wait_until 60 user_systemctl is-active --quiet orvik-agent.service ||
    fail "the unit is not active: $(user_systemctl status orvik-agent.service 2>&1 | head -8)"
  figure "guest: the agent's unit active $(now) s after the boot"
  end
}

desktop_session() {
  begin "a desktop starts: DISPLAY in the manager's environment, graphical-session.target reached"
  start_desktop
  as_tester dbus-update-activation-environment --systemd DISPLAY || fail "dbus-update-activation-environment"
  figure "guest: DISPLAY in the manager's environment $(now) s after the boot"
  expect_contains "the manager's environment" "DISPLAY=$DISPLAY" "$(user_systemctl show-environment)"
  # What a session manager does: a unit of its own bound to the graphical session.
  cat >/etc/systemd/user/vm-desktop.target <<'UNIT'
[Unit]
Description=The test desktop's session
BindsTo=graphical-session.target
Before=graphical-session.target
Wants=graphical-session-pre.target
After=graphical-session-pre.target
UNIT
  user_systemctl daemon-reload
  user_systemctl start vm-desktop.target || fail "the session's unit did not start"
  wait_until 30 user_systemctl is-active --quiet graphical-session.target || fail "graphical-session.target not reached"
  figure "guest: graphical-session.target reached $(now) s after the boot"
  end
}

enable_agent
desktop_session

begin "the linked window in front puts its profile on the mouse"
open_window desk
desk=$window
open_window orvikgame
game=$window
follows "first X server"
as_tester orvik agent status >"$A/agent-status.txt" 2>&1
expect_contains "agent status" orvikgame "$(cat "$A/agent-status.txt")"
end

begin "after the X server restarts on the same display, the agent follows the new one"
agent_pid() { user_systemctl show --property=MainPID --value orvik-agent.service; }
agent_before=$(agent_pid)
old_server=$xvfb
kill -TERM "$old_server"
wait_until 30 test ! -e "/proc/$old_server" || fail "the X server $old_server did not end"
start_desktop
[ "$xvfb" != "$old_server" ] || fail "the X server did not restart"
figure "guest: the X server back $(now) s after the boot"
open_window desk
desk=$window
open_window orvikgame
game=$window
follows "restarted X server"
as_tester orvik agent status >"$A/agent-status-after-restart.txt" 2>&1
expect_eq "the agent's process (not restarted)" "$agent_before" "$(agent_pid)"
end

journalctl --no-pager -o short-monotonic _SYSTEMD_USER_UNIT=orvik-agent.service >"$A/agent-journal.txt" 2>&1
figure "guest: scenario done $(now) s after the boot"
finish
