# The configurator window under Xvfb in the test guest, against virtual USB mice: the permission
# help for a user without access, and losing and regaining the mouse. Screenshots are kept as
# artefacts (PPM here, PNG after the run).
#
# The window is read with orvik-screen-probe: "status_red" counts pixels of the error colour in
# the status line, "central_bands" the lines of text in the central area (the empty state has
# two, plus three with the permission help; a page has more).
#
# Clicks go to fixed points of the 720x520 window at the top left of the screen, as the toolkit
# lays it out with DejaVu Sans: the "Performance" selector and the page's first button,
# "Apply DPI". Every click is followed by a check that the window changed as intended.
source "$(dirname "$0")/lib.sh"
: "${ORVIK_GUI_BIN:?}" "${ORVIK_SCREEN_PROBE_BIN:?}"

export DISPLAY=:91
PERFORMANCE_TAB=(318 14)
APPLY_DPI=(42 97)
# First frames under emulation take a while (software GL compiles its shaders).
WINDOW_WAIT=90

SLATE=1532:0059
start_mice "id=slate,model=$SLATE,serial=VM-GUI-7"

Xvfb "$DISPLAY" -screen 0 1024x768x24 -ac -nolisten tcp >"$A/xvfb.log" 2>&1 &
xvfb=$!
for _ in $(seq 100); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done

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

# ---------------------------------------------------------------------------------------------
begin "a user without access sees the permission help in the window"
as_user env DISPLAY="$DISPLAY" HOME=/tmp "$ORVIK_GUI_BIN" >"$A/gui-permission.log" 2>&1 &
gui=$!
reading=$(wait_for "$WINDOW_WAIT" 'painted == 1 && status_red > 0 && central_bands == 5') ||
  fail "no permission help within $WINDOW_WAIT s: $(echo $reading)"
screen --save "$A/gui-permission.ppm" >/dev/null
echo "    $(echo $reading)"
stop_gui
end

# ---------------------------------------------------------------------------------------------
begin "the window loses the mouse after an Apply and reconnects after the replug"
"$ORVIK_GUI_BIN" >"$A/gui-reconnect.log" 2>&1 &
gui=$!
reading=$(wait_for "$WINDOW_WAIT" 'painted == 1 && status_red == 0 && central_bands >= 5') ||
  fail "not connected within $WINDOW_WAIT s: $(echo $reading)"
screen --save "$A/gui-connected.ppm" >/dev/null
overview_bands=$(field central_bands "$reading")

click "${PERFORMANCE_TAB[@]}"
reading=$(wait_for 20 "central_bands > $overview_bands") ||
  fail "the Performance page did not open: $(echo $reading)"
screen --save "$A/gui-performance.ppm" >/dev/null

sets_before=$(mouse_field slate feature_sets)
mouse arm slate after-set >/dev/null
click "${APPLY_DPI[@]}"
# The red "Device disconnected. Waiting for replug." lasts one frame: the next frame's connection
# attempt finds nothing and clears it.
reading=$(wait_for 20 'central_bands == 2') || fail "no empty state after the Apply: $(echo $reading)"
screen --save "$A/gui-disconnected.ppm" >/dev/null
expect_eq "the Apply reached the mouse" "$((sets_before + 1))" "$(mouse_field slate feature_sets)"
expect_eq "the mouse is unplugged" 0 "$(mouse_field slate plugged)"
mouse wait-unplugged slate >/dev/null || fail "the mouse did not leave"

# Stays in the empty state while the mouse is away.
sleep 3
reading=$(screen)
[ "$(field central_bands "$reading")" = 2 ] || fail "the empty state did not last while unplugged: $(echo $reading)"

mouse plug slate >/dev/null || fail "the mouse did not plug back in"
start=$(now)
reading=$(wait_for 15 'status_red == 0 && central_bands > 2') ||
  fail "not reconnected within 15 s: $(echo $reading)"
took=$(elapsed_since "$start")
screen --save "$A/gui-reconnected.ppm" >/dev/null
opened_ms=$(mouse_field slate first_report_ms)
echo "    the window opened the mouse ${opened_ms} ms after the replug and showed it after $took s" |
  tee "$A/gui-reconnect-time.txt"
# One connection attempt every 2 seconds, counted from the start of a frame; under emulation a
# frame of software GL (and a sanitizer build) adds up to a second and a half to that.
[ "$opened_ms" != none ] && [ "$opened_ms" -le 3500 ] || fail "the window opened the mouse after $opened_ms ms"
# Drawing the page takes software GL under emulation several seconds more (a sanitizer build
# up to ten): the wait above allows 15.
expect_eq "protocol violations" 0 "$(mouse_field slate violations)"
stop_gui
end

kill "$xvfb" 2>/dev/null
finish
