# Helpers for the scripts that run inside the test guest (sourced by bash).
#
# Expects ORVIK_BIN, ORVIK_MOUSE_BIN and ORVIK_VM_ARTIFACTS (set by vm-test.sh / run-vm.sh).
# Checks are grouped: `begin NAME` starts one, `fail TEXT` marks it failed (the group goes on so
# that one run shows every problem), `end` prints PASS or FAIL. `finish` prints the tally and
# gives the exit status.

set -u
A=${ORVIK_VM_ARTIFACTS:?}
CONTROL=/run/orvik-mice.sock
passed=0
failed=0
current=""
current_failed=0

log() { echo "[$(cut -d' ' -f1 /proc/uptime)] $*"; }

begin() {
  current=$1
  current_failed=0
  log "=== $current"
}
fail() {
  echo "    FAIL ($current): $*"
  current_failed=1
}
end() {
  if [ "$current_failed" -eq 0 ]; then
    passed=$((passed + 1))
    echo "PASS: $current"
  else
    failed=$((failed + 1))
    echo "FAIL: $current"
  fi
}
finish() {
  stop_mice
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}

# expect_eq WHAT EXPECTED ACTUAL
expect_eq() {
  [ "$2" = "$3" ] || fail "$1: expected '$2', got '$3'"
}
# expect_contains WHAT NEEDLE HAYSTACK
expect_contains() {
  case "$3" in
    *"$2"*) ;;
    *) fail "$1: '$2' not found in: $3" ;;
  esac
}

# ---- The virtual mice -----------------------------------------------------------------------
# start_mice SPEC... (see orvik-usbip-mouse): serves them and waits for their nodes.
start_mice() {
  local args=() spec
  for spec in "$@"; do args+=(--mouse "$spec"); done
  "$ORVIK_MOUSE_BIN" serve --control "$CONTROL" "${args[@]}" >>"$A/usbip-mouse.log" 2>&1 &
  mice_pid=$!
  mouse ready >/dev/null || { echo "the virtual mice did not come up"; cat "$A/usbip-mouse.log"; exit 1; }
}
stop_mice() {
  [ -n "${mice_pid:-}" ] || return 0
  mouse quit >/dev/null 2>&1
  wait "$mice_pid" 2>/dev/null
  mice_pid=""
}
# mouse COMMAND ARGUMENTS...: one control command; prints the reply's lines.
mouse() { "$ORVIK_MOUSE_BIN" ctl "$CONTROL" "$@"; }
# mouse_field ID KEY: one value of the mouse's state.
mouse_field() { mouse state "$1" | sed -n "s/^$2=//p"; }
# node_of ID INTERFACE: the hidraw node of that interface.
node_of() { mouse nodes "$1" | sed -n "s/^node\.$2=//p"; }

# ---- The udev daemon --------------------------------------------------------------------------
# The guest runs its scripts chrooted into the host's tree, which systemd's tools take for a
# chroot and then refuse (udevadm settle/monitor); the daemon itself works.
export SYSTEMD_IGNORE_CHROOT=1
# start_udev: udevd with the host's rules, every existing device replayed, the queue drained.
start_udev() {
  /lib/systemd/systemd-udevd --daemon >>"$A/udevd.log" 2>&1 || { echo "udevd did not start"; cat "$A/udevd.log"; exit 1; }
  udevadm trigger --action=add && udevadm settle --timeout=120 || { echo "udev did not settle"; exit 1; }
}
# add_udev_rule NAME TEXT: a rule file of the run (in /run/udev/rules.d), loaded at once.
add_udev_rule() {
  mkdir -p /run/udev/rules.d
  printf '%s\n' "$2" > "/run/udev/rules.d/$1.rules"
  udevadm control --reload
}

# as_user COMMAND...: runs it as uid/gid 1000 without supplementary groups.
as_user() { setpriv --reuid=1000 --regid=1000 --clear-groups "$@"; }

# elapsed_since START: seconds since START (from `now`), with two decimals.
now() { cut -d' ' -f1 /proc/uptime; }
elapsed_since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.2f", b - a }'; }
