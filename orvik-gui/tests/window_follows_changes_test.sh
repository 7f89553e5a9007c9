#!/usr/bin/env bash
# The real window in demo mode under Xvfb, and `orvik --simulate set dpi 3200` run beside it: the
# window reads the mouse again and its Overview shows 3200, as the window itself reports it (its
# debug line after each re-read names the DPI its Overview shows). Prints how long that took.
# Usage: window_follows_changes_test.sh PATH/TO/orvik-gui PATH/TO/orvik
set -u
gui=$1
orvik=$2
for tool in xvfb-run xdotool; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_RUNTIME_DIR="$work" XDG_STATE_HOME="$work/state" XDG_CONFIG_HOME="$work/config"
export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus"
cat >"$work/inner.sh" <<'INNER'
#!/usr/bin/env bash
set -u
gui=$1 orvik=$2 err=$3
ORVIK_LOG=orvik_gui::changes=debug "$gui" --simulate 2>"$err" &
pid=$!
fail() { echo "FAIL: $*"; cat "$err"; kill "$pid" 2>/dev/null; exit 1; }
wid=""
for _ in $(seq 1 150); do
  wid=$(xdotool search --name '^Orvik Configurator$' 2>/dev/null | head -n1)
  [ -n "$wid" ] && break
  if ! kill -0 "$pid" 2>/dev/null; then
    grep -q "Failed to open display" "$err" && exit 3
    fail "the program ended before its window appeared"
  fi
  sleep 0.1
done
[ -n "$wid" ] || fail "no window titled 'Orvik Configurator'"
sleep 0.5  # its first frames: connected to the demo mouse at 800 DPI

start=$(date +%s%N)
"$orvik" --simulate set dpi 3200 >/dev/null || fail "orvik --simulate set dpi 3200 failed"
returned=$(date +%s%N)
shown=""
for _ in $(seq 1 1000); do
  grep -q "after a change: DPI 3200 x 3200" "$err" && { shown=$(date +%s%N); break; }
  sleep 0.01
done
[ -n "$shown" ] || fail "the window did not show 3200 within 10 s"
echo "measured: 'orvik set dpi 3200' started to the window showing it: $(( (shown - start) / 1000000 )) ms;" \
  "the command ended to the window showing it: at most $(( (shown - returned) / 1000000 )) ms"

xdotool key --window "$wid" ctrl+q
for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null && fail "the window did not close on Ctrl+Q"
wait "$pid" || fail "exit status $?"
INNER
chmod +x "$work/inner.sh"

# A run without a display (xvfb-run -a lost a race for its number) is repeated. -noreset: a server
# resets when its last client leaves (an xdotool search before the window connects) and refuses
# connections meanwhile.
status=3
for attempt in 1 2 3; do
  xvfb-run -a -s "-noreset -screen 0 1024x768x24" "$work/inner.sh" "$gui" "$orvik" "$work/stderr"
  status=$?
  [ "$status" -ne 3 ] && break
  echo "no X display on attempt $attempt; retrying"
  sleep 1
done
if [ "$status" -eq 0 ]; then
  echo "1 passed, 0 failed"
else
  echo "0 passed, 1 failed"
  exit 1
fi
