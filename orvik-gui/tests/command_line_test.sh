#!/usr/bin/env bash
# The built orvik-gui as a process: help, version, rejected --device values, usage errors.
# Usage: command_line_test.sh PATH/TO/orvik-gui
set -u
bin=$1
passed=0
failed=0
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# check NAME EXPECTED_STATUS STDOUT_PATTERN STDERR_EXACT_OR_PATTERN -- ARGS...
# Patterns are grep -E expressions; an empty pattern means "must be empty".
check() {
  local name=$1 want_status=$2 out_pattern=$3 err_pattern=$4
  shift 5
  # No display: any of these must end before a window could be opened.
  env -u DISPLAY -u WAYLAND_DISPLAY timeout 20 "$bin" "$@" >"$tmp/out" 2>"$tmp/err" </dev/null
  local status=$? problems=()
  [ "$status" -eq "$want_status" ] || problems+=("status $status, expected $want_status")
  if [ -z "$out_pattern" ]; then
    [ ! -s "$tmp/out" ] || problems+=("stdout not empty")
  else
    grep -Eq -- "$out_pattern" "$tmp/out" || problems+=("stdout lacks /$out_pattern/")
  fi
  if [ -z "$err_pattern" ]; then
    [ ! -s "$tmp/err" ] || problems+=("stderr not empty")
  else
    grep -Eq -- "$err_pattern" "$tmp/err" || problems+=("stderr lacks /$err_pattern/")
  fi
  if [ ${#problems[@]} -eq 0 ]; then
    passed=$((passed + 1))
    echo "ok   $name"
  else
    failed=$((failed + 1))
    echo "FAIL $name: ${problems[*]}"
    echo "  stdout: $(head -c 400 "$tmp/out")"
    echo "  stderr: $(head -c 400 "$tmp/err")"
  fi
}

# exact_stderr NAME EXPECTED_TEXT -- ARGS...: status 2, stdout empty, stderr exactly the text and a line feed.
exact_stderr() {
  local name=$1 line=$2
  shift 3
  env -u DISPLAY -u WAYLAND_DISPLAY timeout 20 "$bin" "$@" >"$tmp/out" 2>"$tmp/err" </dev/null
  local status=$?
  printf '%s\n' "$line" >"$tmp/want"
  if [ "$status" -eq 2 ] && [ ! -s "$tmp/out" ] && cmp -s "$tmp/err" "$tmp/want"; then
    passed=$((passed + 1))
    echo "ok   $name"
  else
    failed=$((failed + 1))
    echo "FAIL $name: status $status, stderr: $(cat "$tmp/err")"
  fi
}

check "--help"    0 'Norvel mouse configurator' '' -- --help
check "-h"        0 '^Usage: orvik-gui' '' -- -h
check "--version" 0 '^orvik-gui [0-9a-f]{7} \([0-9a-f]{12}, built [0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]{8}\+00:00\)$|^orvik-gui unknown \(not a git checkout, built ' '' -- --version
check "-V"        0 '^orvik-gui ' '' -- -V
exact_stderr "-d 1532" "invalid --device: invalid argument: expected VID:PID" -- -d 1532
exact_stderr "--device 10000:0001" "invalid --device: invalid argument: expected hex VID:PID" -- --device 10000:0001
check "unknown option" 2 '' 'Usage: orvik-gui' -- --no-such-option
check "missing --device value" 2 '' 'Usage: orvik-gui' -- --device
check "positional argument" 2 '' 'Usage: orvik-gui' -- extra
check "--simulate with an unknown model" 2 '' 'Usage: orvik-gui' -- --simulate=1532:9999
# Valid arguments but no display to open the window on.
check "no window possible" 1 '' '^Error: there is no display to show the window on: DISPLAY is not set' -- --simulate -d 1532:00a3

# The version line carries the same text as the one built in (one line only).
[ "$(env -u DISPLAY "$bin" --version | wc -l)" -eq 1 ] && passed=$((passed + 1)) && echo "ok   --version is one line" \
  || { failed=$((failed + 1)); echo "FAIL --version is not one line"; }

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
