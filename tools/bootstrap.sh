#!/usr/bin/env bash
# Installs whatever Debian packages are missing, builds, and then either starts the configurator
# (demo | run; orvik and orvik-agent are built beside it) or runs every test (test).
set -euo pipefail

mode=${1:-demo}
shift || true
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

packages=(
  build-essential cmake pkg-config git
  libhidapi-dev libudev-dev
  libimgui-dev libglfw3-dev libgl-dev
  libcli11-dev libspdlog-dev libfmt-dev libxcb1-dev libxcb-icccm4-dev libxcb-ewmh-dev libxcb-res0-dev
  nlohmann-json3-dev libsystemd-dev
  fonts-dejavu-core
)
test_packages=(
  googletest libgtest-dev libbenchmark-dev dpkg-dev
  xvfb xauth xdotool imagemagick x11-utils x11-xserver-utils libx11-dev openbox icewm
  clang-16 libclang-rt-16-dev
  qemu-system-x86 linux-image-amd64 busybox-static cpio udev systemd dbus-user-session
  dbus lintian appstream desktop-file-utils mandoc devscripts zsh fish ccache
)

missing=()
wanted=("${packages[@]}")
[ "$mode" = test ] && wanted+=("${test_packages[@]}")
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo=sudo
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
fi

jobs=$(nproc)
case "$mode" in
  demo|run)
    cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DORVIK_BUILD_TESTS=OFF -DORVIK_BUILD_BENCHMARKS=OFF
    # Everything that `cmake --install` puts in place: the window, the command and the agent, their
    # man pages and the shell completions (a build without tests has no test program to build).
    cmake --build build-release -j"$jobs"
    echo "Built build-release/orvik-gui/orvik-gui and build-release/orvik-cli/orvik (with orvik-agent beside it);"
    echo "put them on PATH with: cmake --install build-release --prefix ~/.local"
    if [ "$mode" = demo ]; then
      exec build-release/orvik-gui/orvik-gui --simulate "$@"
    fi
    exec build-release/orvik-gui/orvik-gui "$@"
    ;;
  test)
    cmake -S . -B build-test -DCMAKE_BUILD_TYPE=Debug -DORVIK_SANITIZE=ON -DORVIK_WERROR=ON
    cmake --build build-test -j"$jobs"
    (cd build-test && ctest --output-on-failure -j"$jobs" --timeout 600 "$@")
    # Every fuzz target for a bounded time on its seed corpus.
    if [ $# -eq 0 ]; then
      fuzz/run.sh
    fi
    ;;
  *)
    echo "usage: $0 [demo|run|test] [arguments...]" >&2
    exit 2
    ;;
esac
