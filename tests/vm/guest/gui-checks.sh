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
LIGHTING_TAB=(355 14)
DPI_SLIDER=(240 68)
APPLY_DPI=(42 97)
ALL_ZONES=(222 44)
BRIGHTNESS_SLIDER=(240 91)
APPLY_BRIGHTNESS=(62 115)
# The device selector left of "Reconnect" (drawn with two mice), and the second model of its list.
SELECTOR=(530 14)
SECOND_CHOICE=(507 57)

SLATE=1532:0059
GARNET=1532:0088   # #12 in the catalog, before the Slate (#56); four lighting zones
start_mice "id=slate,model=$SLATE,serial=VM-GUI-7" \
  "id=garnet,model=$GARNET,plugged=no,brightness.0x04=10,brightness.0x01=11,brightness.0x10=12,brightness.0x11=13"

# type_into X Y VALUE: Ctrl+click turns a slider into a text field; the value replaces its text.
type_into() {
  xdotool mousemove "$1" "$2" keydown ctrl click 1 keyup ctrl
  sleep 1
  xdotool type --delay 150 "$3"
  xdotool key Return
}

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
# The red "Device disconnected. Waiting for replug." stays in the status line while the mouse is
# away.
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
reading=$(wait_for 60 'status_red == 0 && central_bands > 2') ||
  fail "not reconnected within 60 s: $(echo $reading)"
took=$(elapsed_since "$start")
screen --save "$A/gui-reconnected.ppm" >/dev/null
opened_ms=$(mouse_field slate first_report_ms)
echo "    the window opened the mouse ${opened_ms} ms after the replug and showed it after $took s" |
  tee "$A/gui-reconnect-time.txt"
# One connection attempt every 2 whole seconds. The redraw that brings it is due 2 seconds after
# the start of the frame that made the previous attempt, so when it wakes a moment early the attempt
# waits for the frame after; under emulation a frame of software GL (and a sanitizer build) adds up
# to a second and a half. A window that waited for a click would never get here.
[ "$opened_ms" != none ] && [ "$opened_ms" -le 5500 ] || fail "the window opened the mouse after $opened_ms ms"
# Drawing the page takes software GL under emulation several seconds more (a sanitizer build on
# a loaded machine up to twenty): the wait above allows 60.
expect_eq "protocol violations" 0 "$(mouse_field slate violations)"
stop_gui
end

# ---------------------------------------------------------------------------------------------
begin "two mice: the selector switches to the second one and an Apply reaches it"
mouse plug garnet >/dev/null || fail "the second mouse did not plug in"
"$ORVIK_GUI_BIN" >"$A/gui-selector.log" 2>&1 &
gui=$!
reading=$(wait_for "$WINDOW_WAIT" 'painted == 1 && status_red == 0 && central_bands >= 5') ||
  fail "not connected within $WINDOW_WAIT s: $(echo $reading)"
screen --save "$A/gui-two-mice.ppm" >/dev/null
garnet_gets=$(mouse_field garnet feature_gets)
slate_gets=$(mouse_field slate feature_gets)
[ "$garnet_gets" -gt 0 ] || fail "the window did not open the mouse earlier in the catalog first"
click "${SELECTOR[@]}"
sleep 3
screen --save "$A/gui-selector-open.ppm" >/dev/null
click "${SECOND_CHOICE[@]}"
# The snapshot of the newly chosen mouse is read through its node.
for _ in $(seq 120); do [ "$(mouse_field slate feature_gets)" -gt "$slate_gets" ] && break; sleep 0.5; done
[ "$(mouse_field slate feature_gets)" -gt "$slate_gets" ] || fail "the window did not read the second mouse"
reading=$(wait_for 60 'status_red == 0 && central_bands >= 5') || fail "no pages of the second mouse: $(echo $reading)"
overview="central_bands != $(field central_bands "$reading") || central_ink != $(field central_ink "$reading")"
click "${PERFORMANCE_TAB[@]}"
reading=$(wait_for 60 "$overview") || fail "the Performance page did not open: $(echo $reading)"
type_into "${DPI_SLIDER[@]}" 2400
sleep 2
click "${APPLY_DPI[@]}"
for _ in $(seq 120); do [ "$(mouse_field slate dpi_x)" = 2400 ] && break; sleep 0.5; done
screen --save "$A/gui-second-mouse-applied.ppm" >/dev/null
expect_eq "DPI of the chosen mouse" "2400 2400" "$(mouse_field slate dpi_x) $(mouse_field slate dpi_y)"
expect_eq "DPI of the other mouse" "800 800" "$(mouse_field garnet dpi_x) $(mouse_field garnet dpi_y)"
expect_eq "protocol violations" "0 0" "$(mouse_field slate violations) $(mouse_field garnet violations)"
stop_gui
end

begin "four zones: an \"All zones\" brightness reaches every zone on the wire"
"$ORVIK_GUI_BIN" -d "$GARNET" >"$A/gui-zones.log" 2>&1 &
gui=$!
reading=$(wait_for "$WINDOW_WAIT" 'painted == 1 && status_red == 0 && central_bands >= 5') ||
  fail "not connected within $WINDOW_WAIT s: $(echo $reading)"
overview="central_bands != $(field central_bands "$reading") || central_ink != $(field central_ink "$reading")"
click "${LIGHTING_TAB[@]}"
# The Lighting page has as many lines as the Overview: the ink tells them apart.
reading=$(wait_for 60 "$overview") || fail "the Lighting page did not open: $(echo $reading)"
click "${ALL_ZONES[@]}"
sleep 2
type_into "${BRIGHTNESS_SLIDER[@]}" 40
sleep 2
screen --save "$A/gui-all-zones.ppm" >/dev/null
sets_before=$(mouse_field garnet feature_sets)
click "${APPLY_BRIGHTNESS[@]}"
zones() { mouse state garnet | grep '^brightness\.' | tr '\n' ' '; }
want="brightness.0x01=40 brightness.0x04=40 brightness.0x10=40 brightness.0x11=40 "
for _ in $(seq 120); do [ "$(zones)" = "$want" ] && break; sleep 0.5; done
screen --save "$A/gui-all-zones-applied.ppm" >/dev/null
expect_eq "every zone's brightness" "$want" "$(zones)"
expect_eq "requests of the Apply, one per zone" 4 "$(($(mouse_field garnet feature_sets) - sets_before))"
expect_eq "protocol violations" 0 "$(mouse_field garnet violations)"
stop_gui
end

stop_xvfb
finish
