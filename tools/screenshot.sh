#!/usr/bin/env bash
# Screenshots of the real window in demo mode (simulated mouse) under Xvfb, saved as PNG files in
# docs/screenshots/.
#
#   tools/screenshot.sh [--build DIR] [--simulate VID:PID[,VID:PID...]] [--scale 2] [SHOT...]
#
# A SHOT names what to click before the picture is taken: a page tab, optionally followed by
# further widget texts joined with '+', e.g.  Overview  Performance  "Lighting+Breath (dual)".
# Default: Overview. The file name is the SHOT in lower case with other characters as '-'
# (docs/screenshots/overview.png, docs/screenshots/lighting-breath-dual.png), with "-2x" added
# at --scale 2. Several models plug one virtual mouse each (the header then shows the device
# selector); --scale runs the X server at that multiple of 96 dpi (Xft.dpi). Each model has two
# example profiles, "work" (in use) and "game", so the Overview shows its profile row.
#
# Widget positions come from orvik-gui-layout, which lays out a headless frame exactly like the
# real window; the clicks are then made in the real window with xdotool. Each SHOT gets a fresh
# start of the program.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
build="$top/build-screenshots"
model="1532:0088"
scale=1
shots=()
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$(cd "$top" && realpath -m "$2"); shift 2 ;;
    --simulate) model=$2; shift 2 ;;
    --scale) scale=$2; shift 2 ;;
    -h|--help) sed -n '2,17p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) shots+=("$1"); shift ;;
  esac
done
[ ${#shots[@]} -eq 0 ] && shots=(Overview)

case "$scale" in 1|2|3|4) ;; *) echo "--scale takes a whole factor from 1 to 4" >&2; exit 2 ;; esac

for tool in xvfb-run xdotool import xrdb; do
  command -v "$tool" >/dev/null || { echo "$tool is needed (apt-get install xvfb xdotool imagemagick)" >&2; exit 1; }
done

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DORVIK_BUILD_TESTS=ON -DORVIK_BUILD_BENCHMARKS=OFF >/dev/null
fi
cmake --build "$build" -j"$(nproc)" --target orvik-gui orvik-gui-layout orvik >/dev/null

out_dir="$top/docs/screenshots"
mkdir -p "$out_dir"
export ORVIK_GUI="$build/orvik-gui/orvik-gui"
export ORVIK_GUI_LAYOUT="$build/orvik-gui/tests/orvik-gui-layout"
export ORVIK_MODEL="$model"
export ORVIK_SCALE="$scale"
export ORVIK_OUT_DIR="$out_dir"
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"

inner=$(mktemp)
# A fresh demo: simulated mice of their own, at their models' defaults, and settings folders of
# their own in which each model has two example profiles, "work" (its defaults, in use) and "game".
runtime=$(mktemp -d)
export XDG_RUNTIME_DIR="$runtime/runtime" XDG_CONFIG_HOME="$runtime/config" XDG_STATE_HOME="$runtime/state"
mkdir -m 700 "$XDG_RUNTIME_DIR"
trap 'rm -f "$inner"; rm -rf "$runtime"' EXIT
orvik="$build/orvik-cli/orvik"
IFS=',' read -r -a models <<<"$model"
for m in "${models[@]}"; do
  "$orvik" --simulate="$model" -d "$m" profile save work >/dev/null
  "$orvik" --simulate="$model" -d "$m" profile save game >/dev/null
  "$orvik" --simulate="$model" -d "$m" profile use work >/dev/null
done
cat >"$inner" <<'INNER'
#!/usr/bin/env bash
# Runs inside Xvfb: one program start per SHOT.
set -euo pipefail
# The server runs with -noreset, so the resource stays after xrdb's connection ends.
printf 'Xft.dpi: %d\n' $((96 * ORVIK_SCALE)) | xrdb -nocpp -merge

# centre_of TEXT [CLICK...]: the centre of the widget with TEXT after the given clicks.
centre_of() {
  local text=$1
  shift
  local args=(--simulate "$ORVIK_MODEL" --scale "$ORVIK_SCALE")
  for c in "$@"; do args+=(--click "$c"); done
  "$ORVIK_GUI_LAYOUT" "${args[@]}" |
    awk -F'\t' -v t="$text" '$6 == t { printf "%d %d\n", ($2 + $4) / 2, ($3 + $5) / 2; found = 1; exit }
                              END { if (!found) exit 1 }'
}

for shot in "$@"; do
  name=$(printf '%s' "$shot" | tr '[:upper:]' '[:lower:]' | sed 's/[^a-z0-9]\{1,\}/-/g; s/^-//; s/-$//')
  [ "$ORVIK_SCALE" -ne 1 ] && name="$name-${ORVIK_SCALE}x"
  IFS='+' read -r -a clicks <<<"$shot"

  "$ORVIK_GUI" --simulate="$ORVIK_MODEL" &
  pid=$!
  wid=""
  for _ in $(seq 1 100); do
    wid=$(xdotool search --name '^Orvik Configurator$' 2>/dev/null | head -n1) && [ -n "$wid" ] && break
    sleep 0.1
  done
  [ -n "$wid" ] || { echo "no window" >&2; kill "$pid"; exit 1; }
  sleep 1

  done_clicks=()
  for c in "${clicks[@]}"; do
    if ! xy=$(centre_of "$c" "${done_clicks[@]}"); then
      echo "no widget '$c' after: ${done_clicks[*]:-(nothing)}" >&2
      kill "$pid"
      exit 1
    fi
    read -r x y <<<"$xy"
    xdotool mousemove --window "$wid" "$x" "$y" click 1
    sleep 0.4
    done_clicks+=("$c")
  done

  # Mouse out of the window so that no hover highlight shows, then let the window settle.
  xdotool mousemove 1596 1196
  sleep 0.8
  eval "$(xdotool getwindowgeometry --shell "$wid")"
  import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$ORVIK_OUT_DIR/$name.png"
  echo "$ORVIK_OUT_DIR/$name.png"
  kill "$pid"
  wait "$pid" 2>/dev/null || true
done
INNER
chmod +x "$inner"
xvfb-run -a -s "-noreset -screen 0 1600x1200x24" "$inner" "${shots[@]}"
