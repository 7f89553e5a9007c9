#!/usr/bin/env bash
# First-frame time and peak memory of the real window in demo mode under Xvfb.
#
#   tools/measure_window.sh [--runs N] [--dpi DPI] PATH/TO/orvik-gui
#
# Each run starts the program with a small preloaded shim around glfwSwapBuffers: the time from
# the exec to the first frame on screen, and the peak resident size (VmHWM) at the third frame,
# when the start-up has settled. Prints every run and the median of each figure.
set -euo pipefail

runs=5
dpi=96
while [ $# -gt 1 ]; do
  case "$1" in
    --runs) runs=$2; shift 2 ;;
    --dpi) dpi=$2; shift 2 ;;
    *) echo "usage: $0 [--runs N] [--dpi DPI] PATH/TO/orvik-gui" >&2; exit 2 ;;
  esac
done
[ $# -eq 1 ] || { echo "usage: $0 [--runs N] [--dpi DPI] PATH/TO/orvik-gui" >&2; exit 2; }
bin=$(realpath "$1")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat >"$work/shim.c" <<'SHIM'
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static long long now_ns(void) {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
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
    if (!real) real = (void (*)(void*))dlsym(RTLD_NEXT, "glfwSwapBuffers");
    real(window);
    if (++frames == 1) first_ms = (now_ns() - atoll(getenv("ORVIK_T0"))) / 1e6;
    if (frames == 3) {
        FILE* out = fopen(getenv("ORVIK_MEASURE_OUT"), "w");
        fprintf(out, "%.1f %ld\n", first_ms, peak_kb());
        fclose(out);
        _exit(0);
    }
}
SHIM
cc -shared -fPIC -O2 -o "$work/shim.so" "$work/shim.c" -ldl

cat >"$work/inner.sh" <<'INNER'
#!/usr/bin/env bash
set -eu
bin=$1 dpi=$2 runs=$3 work=$4
printf 'Xft.dpi: %s\n' "$dpi" | xrdb -nocpp -merge
for i in $(seq 1 "$runs"); do
  ORVIK_MEASURE_OUT="$work/run$i" ORVIK_T0=$(date +%s%N) LD_PRELOAD="$work/shim.so" "$bin" --simulate 2>/dev/null
  cat "$work/run$i"
done
INNER
chmod +x "$work/inner.sh"
xvfb-run -a -s "-noreset -screen 0 1600x1200x24" "$work/inner.sh" "$bin" "$dpi" "$runs" "$work" >"$work/all"
awk '{ print "run " NR ": first frame " $1 " ms, peak " $2 " KiB" }' "$work/all"
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
echo "median at $dpi dpi: first frame $(cut -d' ' -f1 "$work/all" | median) ms," \
     "peak $(cut -d' ' -f2 "$work/all" | median) KiB"
