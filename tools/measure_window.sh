#!/usr/bin/env bash
# First-frame time and peak memory of the real window in demo mode under Xvfb.
#
#   tools/measure_window.sh [--runs N] [--dpi DPI[,DPI...]] [--reference PATH] [--realtime] [--instructions]
#                           [LABEL=]PATH/TO/orvik-gui [[LABEL=]PATH...]
#
# Each run starts a program with a small preloaded shim around glfwSwapBuffers: the time from the
# exec to the first frame on screen, the CPU time the process (all its threads) spent until then,
# and the peak resident size (VmHWM) at the third frame, when the start-up has settled. All programs run in one X server, interleaved: every round visits each
# DPI (Xft.dpi, 96 is content scale 1, 192 is 2) and starts each program once, in an order that
# rotates from round to round, so that a change in the machine's load falls on all of them alike.
# Prints every run, then per DPI the median of each figure against the reference (the smallest
# ImGui window with the same fonts, content scale and context, orvik-gui-smallest-window from the
# benchmarks) and against the same program at the first DPI. Without --reference the script builds
# that window in the build folder of the first program, so that both carry the same build flags.
#
# --realtime runs the X server and the programs under the real-time FIFO policy (root or
# CAP_SYS_NICE): on a machine busy with other work the wall-clock figures then stay near what a
# quiet machine gives, instead of measuring the queue for the processors.
#
# --instructions adds one run of each program per DPI under callgrind, ended at the first frame:
# the instructions executed up to it, in all threads, a figure the machine's load does not move.
# (Slow: minutes per run on a busy machine.)
set -euo pipefail

usage() {
  echo "usage: $0 [--runs N] [--dpi DPI[,DPI...]] [--reference PATH] [--realtime] [--instructions] [LABEL=]PATH..." >&2
  exit 2
}
runs=5
dpis=96
reference=""
instructions=0
realtime=0
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) [ $# -ge 2 ] || usage; runs=$2; shift 2 ;;
    --dpi) [ $# -ge 2 ] || usage; dpis=$2; shift 2 ;;
    --reference) [ $# -ge 2 ] || usage; reference=$2; shift 2 ;;
    --instructions) instructions=1; shift ;;
    --realtime) realtime=1; shift ;;
    -*) usage ;;
    *) break ;;
  esac
done
[ $# -ge 1 ] || usage
[[ "$runs" =~ ^[1-9][0-9]*$ ]] || usage
[[ "$dpis" =~ ^[1-9][0-9]*(,[1-9][0-9]*)*$ ]] || usage

# "LABEL PATH" lines, the reference first.
programs=()
add_program() {
  local label=${1%%=*} path=${1#*=}
  [ "$label" = "$1" ] && label=$(basename "$1")
  [ -x "$path" ] || { echo "not an executable: $path" >&2; exit 2; }
  programs+=("$label $(realpath "$path")")
}
# The reference from the first program's build folder (the one holding CMakeCache.txt).
build_reference() {
  local dir
  dir=$(dirname "$(realpath "${1#*=}")")
  while [ "$dir" != / ] && [ ! -f "$dir/CMakeCache.txt" ]; do dir=$(dirname "$dir"); done
  [ -f "$dir/CMakeCache.txt" ] || { echo "no build folder above ${1#*=}: give --reference PATH" >&2; exit 2; }
  cmake --build "$dir" --target orvik-gui-smallest-window >&2 ||
    { echo "cannot build the reference in $dir (configured with -DORVIK_BUILD_BENCHMARKS=OFF?)" >&2; exit 2; }
  reference=$dir/orvik-gui/bench/orvik-gui-smallest-window
}
[ -n "$reference" ] || build_reference "$1"
add_program "reference=$reference"
for p in "$@"; do add_program "$p"; done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A fresh demo: simulated mice of their own, at their models' defaults.
export XDG_RUNTIME_DIR="$work"
cat >"$work/shim.c" <<'SHIM'
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static long long now_ns(clockid_t clock) {
    struct timespec ts;
    clock_gettime(clock, &ts);
    return (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

static long peak_kb(void) {
    FILE* f = fopen("/proc/self/status", "r");
    char line[256];
    long kb = -1;
    while (f && fgets(line, sizeof line, f))
        if (strncmp(line, "VmHWM:", 6) == 0) kb = strtol(line + 6, NULL, 10);
    if (f) fclose(f);
    return kb;
}

void glfwSwapBuffers(void* window) {
    static void (*real)(void*) = NULL;
    static int frames = 0;
    static double first_ms = 0;
    static double cpu_ms = 0;
    const char* last = getenv("ORVIK_MEASURE_FRAMES");
    if (!real) real = (void (*)(void*))dlsym(RTLD_NEXT, "glfwSwapBuffers");
    real(window);
    if (++frames == 1) {
        first_ms = (now_ns(CLOCK_REALTIME) - atoll(getenv("ORVIK_T0"))) / 1e6;
        cpu_ms = now_ns(CLOCK_PROCESS_CPUTIME_ID) / 1e6;
    }
    if (frames == (last ? atoi(last) : 3)) {
        FILE* out = fopen(getenv("ORVIK_MEASURE_OUT"), "w");
        fprintf(out, "%.1f %ld %.1f\n", first_ms, peak_kb(), cpu_ms);
        fclose(out);
        _exit(0);
    }
}
SHIM
cc -shared -fPIC -O2 -o "$work/shim.so" "$work/shim.c" -ldl
printf '%s\n' "${programs[@]}" >"$work/programs"

cat >"$work/inner.sh" <<'INNER'
#!/usr/bin/env bash
# Runs inside xvfb-run, started with -noreset so that each xrdb setting outlives its connection.
# Prints "DPI LABEL FIRST_MS PEAK_KIB CPU_MS" per run, and "DPI LABEL instructions COUNT" per callgrind run.
set -eu
work=$1 runs=$2 dpis=$3 instructions=$4
mapfile -t programs <"$work/programs"
n=${#programs[@]}
# A first start of each program at each DPI, not counted: it fills the GL driver's shader cache
# and the page cache, as any earlier start on the machine would have.
for dpi in ${dpis//,/ }; do
  printf 'Xft.dpi: %s\n' "$dpi" | xrdb -nocpp -merge
  for entry in "${programs[@]}"; do
    read -r label bin <<<"$entry"
    ORVIK_MEASURE_OUT=/dev/null ORVIK_T0=$(date +%s%N) LD_PRELOAD="$work/shim.so" "$bin" --simulate >/dev/null 2>&1 || true
  done
done
for round in $(seq 1 "$runs"); do
  for dpi in ${dpis//,/ }; do
    printf 'Xft.dpi: %s\n' "$dpi" | xrdb -nocpp -merge
    for k in $(seq 0 $((n - 1))); do
      read -r label bin <<<"${programs[$(((k + round) % n))]}"
      rm -f "$work/run"
      ORVIK_MEASURE_OUT="$work/run" ORVIK_T0=$(date +%s%N) LD_PRELOAD="$work/shim.so" \
        "$bin" --simulate >/dev/null 2>&1 || true
      [ -s "$work/run" ] || { echo "$label gave no first frame at $dpi dpi" >&2; continue; }
      echo "$dpi $label $(cat "$work/run")"
    done
  done
done
[ "$instructions" = 1 ] || exit 0
for dpi in ${dpis//,/ }; do
  printf 'Xft.dpi: %s\n' "$dpi" | xrdb -nocpp -merge
  for entry in "${programs[@]}"; do
    read -r label bin <<<"$entry"
    rm -f "$work/run" "$work/callgrind.out"
    # Under valgrind the driver sees other processor features, so its shader cache needs a
    # valgrind start of its own first (the fast, uninstrumented tool).
    ORVIK_MEASURE_OUT=/dev/null ORVIK_MEASURE_FRAMES=1 ORVIK_T0=$(date +%s%N) LD_PRELOAD="$work/shim.so" \
      valgrind --tool=none -q "$bin" --simulate >/dev/null 2>&1 || true
    ORVIK_MEASURE_OUT="$work/run" ORVIK_MEASURE_FRAMES=1 ORVIK_T0=$(date +%s%N) LD_PRELOAD="$work/shim.so" \
      valgrind --tool=callgrind --callgrind-out-file="$work/callgrind.out" -q "$bin" --simulate >/dev/null 2>&1 || true
    echo "$dpi $label instructions $(sed -n 's/^totals: *\([0-9]*\).*/\1/p' "$work/callgrind.out")"
  done
done
INNER
chmod +x "$work/inner.sh"
policy=()
if [ "$realtime" = 1 ]; then
  chrt -f 1 true 2>/dev/null || { echo "--realtime: not allowed to use the real-time policy here" >&2; exit 2; }
  policy=(chrt -f 1)
fi
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
"${policy[@]}" xvfb-run -a -s "-noreset -screen 0 1600x1200x24" "$work/inner.sh" "$work" "$runs" "$dpis" \
  "$instructions" >"$work/all"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"

grep -v ' instructions ' "$work/all" |
  awk '{ n[$1 " " $2]++
         print "dpi " $1 ", " $2 " run " n[$1 " " $2] ": first frame " $3 " ms (CPU " $5 " ms), peak " $4 " KiB" }'
median() { sort -n | awk '{ v[NR] = $1 } END { if (NR) print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# figure DPI LABEL COLUMN: the median of that column over the program's runs at that DPI.
figure() { awk -v d="$1" -v l="$2" -v c="$3" '$1 == d && $2 == l && $3 != "instructions" { print $c }' "$work/all" | median; }
difference() { [ -n "$1" ] && [ -n "$2" ] && awk -v a="$1" -v b="$2" 'BEGIN { printf "%+.1f ms", a - b }' || true; }
first_dpi=${dpis%%,*}
printf '\nmedians of %s runs\n%-20s %5s %13s %14s %14s %12s %10s\n' "$runs" program dpi "first frame" "vs reference" \
  "vs $first_dpi dpi" "CPU" "peak KiB"
for dpi in ${dpis//,/ }; do
  ref_ms=$([ -n "$reference" ] && figure "$dpi" reference 3 || true)
  while read -r label _; do
    ms=$(figure "$dpi" "$label" 3)
    [ -n "$ms" ] || continue
    vs_ref=$([ "$label" != reference ] && difference "$ms" "$ref_ms" || true)
    vs_first=$([ "$dpi" != "$first_dpi" ] && difference "$ms" "$(figure "$first_dpi" "$label" 3)" || true)
    printf '%-20s %5s %10s ms %14s %14s %9s ms %10s\n' "$label" "$dpi" "$ms" "$vs_ref" "$vs_first" \
      "$(figure "$dpi" "$label" 5)" "$(figure "$dpi" "$label" 4)"
  done <"$work/programs"
done
if [ "$instructions" = 1 ]; then
  printf '\n%-20s %5s %16s\n' program dpi "instructions"
  awk '$3 == "instructions" { printf "%-20s %5s %16s\n", $2, $1, $4 }' "$work/all"
fi
