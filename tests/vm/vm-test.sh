#!/usr/bin/env bash
# One VM test: boots the guest with run-vm.sh and runs a guest script in it; then turns the
# screenshots the guest saved (PPM) into PNG files beside them.
#
# Usage: vm-test.sh [--systemd] ARTIFACT_DIR CACHE_DIR GUEST_SCRIPT [NAME=VALUE...]
#   the NAME=VALUE pairs become the guest script's environment (program paths); --systemd boots
#   the guest with systemd as PID 1 (see run-vm.sh).
set -u
here=$(cd "$(dirname "$0")" && pwd)
options=()
[ "${1:-}" = --systemd ] && { options+=(--systemd); shift; }
artifacts=$1 cache=$2 script=$3
shift 3
envs=()
for e in "$@"; do envs+=(--env "$e"); done
rm -rf "$artifacts"
mkdir -p "$artifacts"
"$here/run-vm.sh" "${options[@]}" --artifacts "$artifacts" --cache "$cache" --timeout "${ORVIK_VM_TIMEOUT:-1140}" "${envs[@]}" "$script"
status=$?
for ppm in "$artifacts"/*.ppm; do
  [ -e "$ppm" ] || continue
  if command -v convert >/dev/null && convert "$ppm" "${ppm%.ppm}.png"; then rm -f "$ppm"; fi
done
echo "artefacts: $artifacts"
exit "$status"
