#!/usr/bin/env bash
# The cost of one short run of `orvik` (as a status bar runs it every few seconds), one build
# against another, side by side.
#
#   tools/measure_oneshot.sh [--runs N] BASE NEW [-- ARGUMENTS...]
#
# BASE and NEW are orvik programs, or git revisions: a revision is built (Release, `orvik` only)
# in a scratch worktree under ${TMPDIR:-/tmp}, kept for the next run. ARGUMENTS default to
# `devices`. Every run gets an empty runtime folder and configuration folder of its own.
#
# The first figure is the instructions executed, counted by callgrind from the loader's first
# instruction to the exit: the machine's load does not move it, and it splits the start-up into
# the loader's relocations and the program's own work. The second comes from
# interleaved runs of both programs, N rounds (default 200) after ten that warm the caches: the
# median wall-clock time and the mean CPU time of each.
set -euo pipefail

usage() {
  echo "usage: $0 [--runs N] BASE NEW [-- ARGUMENTS...]" >&2
  exit 2
}
runs=200
[ "${1:-}" = --runs ] && { [ $# -ge 2 ] || usage; runs=$2; shift 2; }
[ $# -ge 2 ] || usage
base=$1
new=$2
shift 2
if [ "${1:-}" = -- ]; then shift; fi
arguments=("$@")
[ ${#arguments[@]} -gt 0 ] || arguments=(devices)
top=$(cd "$(dirname "$0")/.." && pwd)

# A program as given, or the Release `orvik` of a revision.
program_of() {
  if [ -x "$1" ] && [ -f "$1" ]; then
    realpath "$1"
    return
  fi
  local rev tree
  rev=$(git -C "$top" rev-parse --short "$1^{commit}") || { echo "neither a program nor a revision: $1" >&2; exit 2; }
  tree=${TMPDIR:-/tmp}/orvik-oneshot-$rev
  [ -d "$tree" ] || git -C "$top" worktree add --detach "$tree" "$rev" >&2
  cmake -S "$tree" -B "$tree/build" -DCMAKE_BUILD_TYPE=Release -DORVIK_BUILD_TESTS=OFF \
    -DORVIK_BUILD_BENCHMARKS=OFF -DORVIK_BUILD_GUI=OFF >/dev/null
  cmake --build "$tree/build" -j"$(nproc)" --target orvik >&2
  echo "$tree/build/orvik-cli/orvik"
}
base=$(program_of "$base")
new=$(program_of "$new")

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -m 700 "$scratch/runtime" "$scratch/config" "$scratch/state"
quiet_env=(env -i "PATH=$PATH" "HOME=$scratch" "XDG_RUNTIME_DIR=$scratch/runtime"
  "XDG_CONFIG_HOME=$scratch/config" "XDG_STATE_HOME=$scratch/state")

# Instructions of one run, all of them and the loader's share (dl_main: loading and relocating).
instructions() {
  local out=$scratch/callgrind.out
  "${quiet_env[@]}" valgrind --tool=callgrind --callgrind-out-file="$out" "$1" "${arguments[@]}" \
    >/dev/null 2>&1 || true
  local total loader
  total=$(callgrind_annotate "$out" 2>/dev/null | awk '/PROGRAM TOTALS/ {gsub(",", "", $1); print $1}')
  loader=$(callgrind_annotate --inclusive=yes "$out" 2>/dev/null |
    awk '/:dl_main / && !seen++ {gsub(",", "", $1); print $1}')
  echo "$total ${loader:-0}"
}

printf '%-6s %10s %12s %14s %14s\n' "" "size" "instructions" "of them loader" "of them program"
read -r base_total base_loader < <(instructions "$base")
read -r new_total new_loader < <(instructions "$new")
printf '%-6s %10s %12s %14s %14s\n' base "$(stat -c %s "$base")" "$base_total" "$base_loader" $((base_total - base_loader))
printf '%-6s %10s %12s %14s %14s\n' new "$(stat -c %s "$new")" "$new_total" "$new_loader" $((new_total - new_loader))
awk -v b="$base_total" -v n="$new_total" 'BEGIN { printf "instructions new/base: %.3f\n", n / b }'

"${quiet_env[@]}" python3 - "$runs" "$base" "$new" "${arguments[@]}" <<'EOF'
import os, statistics, subprocess, sys, time
runs, programs, arguments = int(sys.argv[1]), {"base": sys.argv[2], "new": sys.argv[3]}, sys.argv[4:]
wall = {name: [] for name in programs}
cpu = {name: [] for name in programs}
for round in range(runs + 10):
    order = list(programs) if round % 2 == 0 else list(reversed(programs))
    for name in order:
        before = os.times()
        start = time.perf_counter()
        subprocess.run([programs[name], *arguments], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        elapsed = time.perf_counter() - start
        after = os.times()
        if round >= 10:  # the first rounds warm the caches
            wall[name].append(elapsed)
            cpu[name].append(after.children_user - before.children_user + after.children_system - before.children_system)
for name in programs:
    print(f"{name}: median wall {statistics.median(wall[name]) * 1e3:.2f} ms, mean CPU {statistics.mean(cpu[name]) * 1e3:.2f} ms")
print(f"wall new/base: {statistics.median(wall['new']) / statistics.median(wall['base']):.3f}, "
      f"CPU new/base: {sum(cpu['new']) / sum(cpu['base']):.3f}")
EOF
