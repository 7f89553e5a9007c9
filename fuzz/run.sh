#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer) and
# runs each one for a bounded time, starting from its committed seed corpus in fuzz/corpus/<target>.
# New corpus entries and crash artifacts go to a scratch folder under the build directory, never
# into the committed corpus. Exits non-zero when any target crashes or fails a check.
#
#   fuzz/run.sh [seconds-per-target]     default 25 s each (about 125 s for the five targets)
#
# Environment: ORVIK_FUZZ_BUILD_DIR (default build-fuzz), ORVIK_FUZZ_CXX (a clang++ of version 16 or
# newer; found automatically, and clang-16 is installed from Debian when none is present).
set -euo pipefail

seconds=${1:-25}
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -lt 1 ]; then
  echo "usage: $0 [seconds-per-target]" >&2
  exit 2
fi

top=$(cd "$(dirname "$0")/.." && pwd)
build=${ORVIK_FUZZ_BUILD_DIR:-$top/build-fuzz}
case "$build" in /*) ;; *) build=$top/$build ;; esac

# libstdc++ 12's <expected> needs clang 16 or newer.
clang_major() { "$1" -dumpversion 2>/dev/null | cut -d. -f1; }
find_cxx() {
  local c
  for c in ${ORVIK_FUZZ_CXX:-} clang++ clang++-19 clang++-18 clang++-17 clang++-16; do
    if command -v "$c" >/dev/null 2>&1 && [ "$(clang_major "$c")" -ge 16 ] 2>/dev/null; then
      echo "$c"
      return 0
    fi
  done
  return 1
}
has_fuzzer_runtime() {
  local dir
  dir=$("$1" -print-resource-dir 2>/dev/null) || return 1
  ls "$dir"/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1 ||
    ls "$dir"/lib/x86_64-pc-linux-gnu/libclang_rt.fuzzer.a >/dev/null 2>&1
}

cxx=$(find_cxx || true)
if [ -z "$cxx" ] || ! has_fuzzer_runtime "$cxx"; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo=sudo
  echo "Installing clang-16 and its libFuzzer runtime"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq clang-16 libclang-rt-16-dev >/dev/null
  cxx=$(find_cxx)
fi

cmake -S "$top/fuzz" -B "$build" -DCMAKE_CXX_COMPILER="$cxx" >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

passed=0
failed=0
while read -r target; do
  [ -n "$target" ] || continue
  seeds=$top/fuzz/corpus/$target
  scratch=$build/scratch/$target
  rm -rf "$scratch"
  mkdir -p "$scratch/corpus"
  log=$scratch/log.txt
  # The first corpus folder receives new entries: the scratch one. The seeds are only read.
  if timeout --kill-after=10 $((seconds + 60)) "$build/$target" \
      -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -close_fd_mask=2 -print_final_stats=1 \
      -artifact_prefix="$scratch/" "$scratch/corpus" "$seeds" </dev/null >"$log" 2>&1; then
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo '?')
    cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 || true)
    echo "PASS $target: $runs runs in ${seconds}s, $cov"
    passed=$((passed + 1))
  else
    echo "FAIL $target (log: $log)"
    grep -E 'check failed|ERROR: |SUMMARY: |deadly signal|Test unit written to' -A3 "$log" | head -40 || tail -40 "$log"
    failed=$((failed + 1))
  fi
done <"$build/targets.txt"

echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
