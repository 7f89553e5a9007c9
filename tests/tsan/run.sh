#!/usr/bin/env bash
# Builds the ThreadSanitizer programs in a build directory of their own and runs them; a report
# fails the test.
#   run.sh SOURCE_DIR BUILD_DIR C_COMPILER CXX_COMPILER
set -euo pipefail
source_dir=$1
build_dir=$2
c_compiler=$3
cxx_compiler=$4

log="$build_dir.log"
mkdir -p "$build_dir"
if ! { cmake -S "$source_dir" -B "$build_dir" -DCMAKE_BUILD_TYPE=Debug -DORVIK_TSAN=ON -DORVIK_WERROR=ON \
         -DORVIK_BUILD_BENCHMARKS=OFF -DCMAKE_C_COMPILER="$c_compiler" -DCMAKE_CXX_COMPILER="$cxx_compiler" &&
       cmake --build "$build_dir" -j"$(nproc)" --target orvik-gui-tsan-tests orvik-cli-tsan-tests; } >"$log" 2>&1; then
  tail -n 60 "$log"
  echo "the ThreadSanitizer build failed; its log: $log" >&2
  exit 1
fi

export TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
status=0
for program in orvik-gui-tsan-tests orvik-cli-tsan-tests; do
  echo "== $program"
  "$build_dir/tests/tsan/$program" --gtest_brief=1 || status=1
done
exit $status
