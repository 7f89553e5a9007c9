#!/usr/bin/env bash
# A screenshot of the tray icon with its menu open in a real panel: xfce4-panel (whose status tray
# shows StatusNotifierItems) under Xvfb, on a session bus of its own, with orvik-tray-demo serving
# the icon for two example mice. Saved as docs/screenshots/tray-menu.png.
#
#   tools/tray_screenshot.sh [--build DIR]
#
# Needs xfce4-panel, xvfb-run, xdotool and import (apt-get install xfce4-panel xvfb xdotool imagemagick).
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
build="$top/build-screenshots"
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$(cd "$top" && realpath -m "$2"); shift 2 ;;
    -h|--help) sed -n '2,8p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done
for tool in xvfb-run xfce4-panel xdotool import dbus-daemon; do
  command -v "$tool" >/dev/null || { echo "$tool is needed" >&2; exit 1; }
done
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DORVIK_BUILD_TESTS=ON -DORVIK_BUILD_BENCHMARKS=OFF >/dev/null
fi
cmake --build "$build" -j"$(nproc)" --target orvik-tray-demo >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A panel across the top with the status tray at its right end; its own configuration, so the
# panel asks nothing at its first start.
mkdir -p "$work/config/xfce4/xfconf/xfce-perchannel-xml"
cat >"$work/config/xfce4/xfconf/xfce-perchannel-xml/xfce4-panel.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="32"/>
      <property name="icon-size" type="uint" value="24"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
        <value type="int" value="2"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="separator">
      <property name="expand" type="bool" value="true"/>
      <property name="style" type="uint" value="0"/>
    </property>
    <property name="plugin-2" type="string" value="systray">
      <property name="square-icons" type="bool" value="true"/>
    </property>
  </property>
</channel>
XML

cat >"$work/inner.sh" <<'INNER'
#!/usr/bin/env bash
set -euo pipefail
read -r DBUS_SESSION_BUS_ADDRESS bus_pid < <(dbus-daemon --session --fork --print-address=1 --print-pid=1 | paste -sd' ')
export DBUS_SESSION_BUS_ADDRESS
pids=("$bus_pid")
trap 'kill "${pids[@]}" 2>/dev/null || true' EXIT
xfce4-panel --disable-wm-check >"$WORK/panel.log" 2>&1 & pids+=($!)
sleep 4
ASAN_OPTIONS=detect_leaks=0 "$DEMO" >"$WORK/demo.log" 2>&1 & pids+=($!)
sleep 3
# Right click on the icon at the panel's right end, then onto the first mouse's submenu.
xdotool mousemove 785 16 click 3
sleep 2
xdotool mousemove 700 45
sleep 2
import -window root -crop 500x252+300+0 "$OUT"
INNER
chmod +x "$work/inner.sh"

mkdir -p "$top/docs/screenshots"
WORK="$work" DEMO="$build/orvik-agent/src/tray/tests/orvik-tray-demo" OUT="$top/docs/screenshots/tray-menu.png" \
  HOME="$work" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" \
  xvfb-run -a -s "-screen 0 800x300x24" "$work/inner.sh"
echo "docs/screenshots/tray-menu.png"
