#!/usr/bin/env bash
# The real window at content scale 1 and 2 under Xvfb: at Xft.dpi 192 it opens at twice the size
# with text twice as tall as at 96 dpi; Ctrl+Q closes it with exit status 0.
# Usage: window_scale_test.sh PATH/TO/orvik-gui
set -u
bin=$1
command -v Xvfb >/dev/null || { echo "skipped: Xvfb is not installed"; exit 77; }
for tool in xvfb-run xrdb xdotool import convert; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed"; exit 1; }
done

# GL drivers keep allocations until process exit; leak checking is for our own tests.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A fresh demo: simulated mice of their own, at their models' defaults.
export XDG_RUNTIME_DIR="$work"
cat >"$work/inner.sh" <<'INNER'
#!/usr/bin/env bash
# Runs inside xvfb-run (started with -noreset, so the resources below outlive xrdb's connection).
# Prints "WIDTHxHEIGHT TEXT_HEIGHT". Exit 3: no usable display (the caller retries).
set -u
bin=$1 dpi=$2 out=$3
printf 'Xft.dpi: %s\n' "$dpi" | xrdb -nocpp -merge || exit 3
"$bin" --simulate 2>"$out.err" &
pid=$!
fail() { echo "FAIL at $dpi dpi: $*" >&2; cat "$out.err" >&2; kill "$pid" 2>/dev/null; exit 1; }

wid=""
for _ in $(seq 1 150); do
  wid=$(xdotool search --name '^Orvik Configurator$' 2>/dev/null | head -n1)
  [ -n "$wid" ] && break
  kill -0 "$pid" 2>/dev/null || fail "the program ended before its window appeared"
  sleep 0.1
done
[ -n "$wid" ] || fail "no window titled 'Orvik Configurator'"
eval "$(xdotool getwindowgeometry --shell "$wid")"

# The title "Orvik Configurator" at the header's left: the height of its light pixels in the
# window's top-left corner (the same share of the window at every scale). A sanitizer build on a
# busy machine may take many seconds to draw its first frame: look until the title is there.
text_height=""
for _ in $(seq 1 120); do
  sleep 0.5
  import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$out.png" 2>/dev/null || continue
  box=$(convert "$out.png" -crop "$((WIDTH / 5))x$((HEIGHT / 18))+0+0" +repage -colorspace gray \
          -threshold 50% -format '%@' info: 2>/dev/null)
  text_height=$(printf '%s' "$box" | sed -n 's/^[0-9]*x\([0-9]*\)+.*/\1/p')
  [ -n "$text_height" ] && [ "$text_height" -gt 0 ] && break
done

# Ctrl+Q, pressed as a hand presses it (held for a moment) with the pointer over the window (no
# window manager: the focus follows it). Taps shorter than a frame are the headless tests' part.
xdotool mousemove --window "$wid" 20 200 keydown ctrl+q
sleep 0.3
xdotool keyup ctrl+q
for _ in $(seq 1 600); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$pid" 2>/dev/null && fail "Ctrl+Q did not close the window"
wait "$pid"
status=$?
[ "$status" -eq 0 ] || fail "exit status $status after Ctrl+Q, expected 0"
echo "${WIDTH}x${HEIGHT} ${text_height}"
INNER
chmod +x "$work/inner.sh"

# run DPI: the inner script's line, retried when xvfb-run loses a race for a display number.
run() {
  local status=3 line=""
  for attempt in 1 2 3; do
    line=$(xvfb-run -a -s "-noreset -screen 0 1600x1200x24" "$work/inner.sh" "$bin" "$1" "$work/shot-$1")
    status=$?
    [ "$status" -ne 3 ] && break
    echo "no X display on attempt $attempt; retrying" >&2
    sleep 1
  done
  [ "$status" -eq 0 ] || return 1
  printf '%s\n' "$line"
}

fail() { echo "FAIL: $*"; echo "0 passed, 1 failed"; exit 1; }
read -r size1 text1 <<<"$(run 96)" || fail "the window at 96 dpi"
read -r size2 text2 <<<"$(run 192)" || fail "the window at 192 dpi"
echo "96 dpi: window $size1, title text $text1 px high; 192 dpi: window $size2, title text $text2 px high"
[ "$size1" = "720x520" ] || fail "window $size1 at 96 dpi, expected 720x520"
[ "$size2" = "1440x1040" ] || fail "window $size2 at 192 dpi, expected 1440x1040"
[ -n "$text1" ] && [ "$text1" -ge 8 ] || fail "no title text found at 96 dpi"
# Twice as tall, give or take a pixel of rasterisation at each size.
[ -n "$text2" ] && [ "$text2" -ge $((2 * text1 - 2)) ] && [ "$text2" -le $((2 * text1 + 2)) ] ||
  fail "title text $text2 px high at 192 dpi, expected about $((2 * text1))"
echo "1 passed, 0 failed"
