#!/usr/bin/env bash
# Starts the real window in demo mode under Xvfb, checks its title and size, closes it the way a
# window manager's close button does, and expects exit status 0.
# Usage: window_smoke_test.sh PATH/TO/orvik-gui PATH/TO/orvik-gui-wm-close
set -u
bin=$1
close=$2
for tool in xvfb-run xdotool; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done

# GL drivers keep allocations until process exit; leak checking is for our own tests.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A fresh demo: simulated mice of their own, at their models' defaults.
export XDG_RUNTIME_DIR="$work"
cat >"$work/inner.sh" <<'INNER'
#!/usr/bin/env bash
# Runs inside xvfb-run. Exit 3: no usable display (the caller retries).
set -u
bin=$1 close=$2 err=$3
"$bin" --simulate 2>"$err" &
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

geometry=$(xdotool getwindowgeometry "$wid" | sed -n 's/^ *Geometry: //p')
[ "$geometry" = "720x520" ] || fail "window size $geometry, expected 720x520"
sleep 0.5
kill -0 "$pid" 2>/dev/null || fail "the program ended on its own"

"$close" "$wid" || fail "cannot send WM_DELETE_WINDOW"
for _ in $(seq 1 100); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$pid" 2>/dev/null && fail "the program did not end after the window was closed"
wait "$pid"
status=$?
[ "$status" -eq 0 ] || fail "exit status $status, expected 0"
echo "ok: window 720x520 opened and closed, exit status 0"
INNER
chmod +x "$work/inner.sh"

# xvfb-run -a can lose a race for a display number against another X server starting at the
# same moment; that run is repeated. -noreset: a server resets when its last client leaves (an
# xdotool search before the window connects) and refuses connections meanwhile.
status=3
for attempt in 1 2 3; do
  xvfb-run -a -s "-noreset -screen 0 1024x768x24" "$work/inner.sh" "$bin" "$close" "$work/stderr"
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
