# The configurator window under Xvfb in the test guest, against virtual USB mice: the permission
# help for a user without access, and losing and regaining the mouse. Screenshots are kept as
# artefacts (PPM here, PNG after the run).
#
# Clicks go to fixed points of the 720x520 window at the top left of the screen, as the toolkit
# lays it out with DejaVu Sans: the "Performance" selector and the page's first button,
# "Apply DPI". Every click is followed by a check that the window changed as intended.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/window.sh"

PERFORMANCE_TAB=(318 14)
APPLY_DPI=(42 97)

SLATE=1532:0059
start_mice "id=slate,model=$SLATE,serial=VM-GUI-7"

start_xvfb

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
reading=$(wait_for 60 "central_bands > $overview_bands") ||
  fail "the Performance page did not open: $(echo $reading)"
screen --save "$A/gui-performance.ppm" >/dev/null

sets_before=$(mouse_field slate feature_sets)
mouse arm slate after-set >/dev/null
click "${APPLY_DPI[@]}"
# The red "Device disconnected. Waiting for replug." lasts one frame: the next frame's connection
# attempt finds nothing and clears it.
reading=$(wait_for 60 'central_bands == 2') || fail "no empty state after the Apply: $(echo $reading)"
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

stop_xvfb
finish
