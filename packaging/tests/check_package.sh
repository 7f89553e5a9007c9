#!/usr/bin/env bash
# Builds the Debian package from a built tree into a scratch folder and checks what it holds.
#   check_package.sh BUILD_DIR EXPECT_GUI(0|1) CPACK
set -euo pipefail

build_dir=$1
expect_gui=$2
cpack=${3:-cpack}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/orvik-package-XXXXXX")
trap 'rm -rf "$scratch"' EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

"$cpack" -G DEB --config "$build_dir/CPackConfig.cmake" -B "$scratch" > "$scratch/cpack.log" 2>&1 ||
    { cat "$scratch/cpack.log" >&2; fail "cpack failed"; }

shopt -s nullglob
debs=("$scratch"/orvik_*.deb)
[ ${#debs[@]} -eq 1 ] || fail "expected one orvik_*.deb, found: ${debs[*]:-none}"
deb=${debs[0]}
echo "built $(basename "$deb")"

contents=$(dpkg-deb -c "$deb")
expected=(
    ./usr/bin/orvik
    ./usr/share/applications/orvik.desktop
    ./usr/share/icons/hicolor/scalable/apps/orvik.svg
    ./usr/share/man/man1/orvik.1.gz
    ./usr/share/man/man1/orvik-gui.1.gz
    ./usr/lib/udev/rules.d/70-orvik.rules
)
[ "$expect_gui" = 1 ] && expected+=(./usr/bin/orvik-gui)
for path in "${expected[@]}"; do
    grep -qE " ${path//./\\.}\$" <<< "$contents" || fail "$path missing from the package"
done
# Nothing world-writable.
if awk '{print $1}' <<< "$contents" | grep -qE '^.{8}w'; then
    fail "world-writable entry in the package"
fi

control=$(dpkg-deb -f "$deb")
grep -qx "Package: orvik" <<< "$control" || fail "package name"
grep -qE '^Depends: .*libhidapi-hidraw0' <<< "$control" || fail "Depends lacks libhidapi-hidraw0: $control"

unpacked=$scratch/unpacked
dpkg-deb -x "$deb" "$unpacked"
dpkg-deb -e "$deb" "$unpacked/DEBIAN"
cmp -s "$unpacked/usr/lib/udev/rules.d/70-orvik.rules" <("$unpacked/usr/bin/orvik" udev show) ||
    fail "the packaged rule differs from what orvik udev show prints"
grep -qx 'Exec=orvik-gui' "$unpacked/usr/share/applications/orvik.desktop" || fail "desktop entry Exec"
gzip -t "$unpacked/usr/share/man/man1/orvik.1.gz" || fail "man page"

# The maintainer scripts: executable, valid shell, and harmless where udev does not run.
for script in postinst postrm; do
    [ -x "$unpacked/DEBIAN/$script" ] || fail "$script not executable"
    sh -n "$unpacked/DEBIAN/$script" || fail "$script syntax"
done
grep -q 'udevadm trigger --subsystem-match=hidraw --action=change' "$unpacked/DEBIAN/postinst" ||
    fail "postinst does not re-trigger udev"
if [ ! -S /run/udev/control ]; then
    PATH=/nonexistent /bin/sh "$unpacked/DEBIAN/postinst" configure || fail "postinst fails without udev"
fi

echo "package checks passed"
