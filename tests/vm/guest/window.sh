# Helpers for the guest scripts that read the configurator's window (sourced after lib.sh).
#
# The window is read with orvik-screen-probe: "status_red" counts pixels of the error colour in
# the status line, "central_bands" the lines of text in the central area (the empty state has
# two, plus three with the permission help; a page has more).
: "${ORVIK_GUI_BIN:?}" "${ORVIK_SCREEN_PROBE_BIN:?}"

export DISPLAY=:91
# First frames under emulation take a while (software GL compiles its shaders), minutes on a
# loaded machine.
WINDOW_WAIT=180

# The X server too can take long to come up under emulation on a loaded machine: it is waited for
# as long as a first frame, and a server that never comes is said plainly.
start_xvfb() {
  Xvfb "$DISPLAY" -screen 0 1024x768x24 -ac -nolisten tcp >"$A/xvfb.log" 2>&1 &
  xvfb=$!
  for _ in $(seq $((WINDOW_WAIT * 10))); do xdotool getdisplaygeometry >/dev/null 2>&1 && return 0; sleep 0.1; done
  echo "    the X server did not come up within $WINDOW_WAIT s: $(cat "$A/xvfb.log")"
}
stop_xvfb() { kill "$xvfb" 2>/dev/null; }

screen() { "$ORVIK_SCREEN_PROBE_BIN" "$@" 2>/dev/null; }
field() { sed -n "s/^$1=//p" <<<"$2"; }
# holds READING CONDITION: CONDITION is an awk expression over the probe's numeric fields,
# e.g. 'status_red > 0 && central_bands == 2'; a field the reading lacks is -1.
holds() {
  local assignments
  assignments=$(sed -n 's/^\([a-z_]*\)=\([0-9][0-9]*\)$/\1 = \2;/p' <<<"$1" | tr '\n' ' ')
  awk "BEGIN { painted = status_red = status_ink = central_bands = central_ink = -1; $assignments exit !($2) }"
}
# wait_for SECONDS CONDITION: polls the window until CONDITION holds; prints the last reading.
wait_for() {
  local deadline reading
  deadline=$(awk -v t="$(now)" -v l="$1" 'BEGIN { print t + l }')
  while :; do
    reading=$(screen)
    if holds "$reading" "$2"; then
      echo "$reading"
      return 0
    fi
    if awk -v t="$(now)" -v d="$deadline" 'BEGIN { exit !(t >= d) }'; then
      echo "$reading"
      return 1
    fi
    sleep 0.25  # leaves the single emulated CPU to the window
  done
}
click() { xdotool mousemove "$1" "$2" click 1; }
stop_gui() {
  [ -n "${gui:-}" ] || return 0
  kill "$gui" 2>/dev/null
  wait "$gui" 2>/dev/null
  gui=""
}
