#!/usr/bin/env bash
# Builds the Debian package as it ships (an optimised build with the distribution's hardening)
# into a scratch folder, checks what it holds, and runs Debian's own checkers on it: lintian,
# hardening-check, appstreamcli, desktop-file-validate and mandoc.
#
#   check_package.sh SOURCE_DIR PACKAGE_BUILD_DIR CONFIGURE(0|1) EXPECT_GUI(0|1) CPACK [CMAKE ARGS...]
#
# With CONFIGURE=1 the package build folder is configured and built here first (from a debug or
# sanitizer tree), with the extra CMAKE ARGS.
set -euo pipefail

source_dir=$1
build_dir=$2
configure=$3
expect_gui=$4
cpack=$5
shift 5

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

for tool in lintian hardening-check appstreamcli desktop-file-validate mandoc bash zsh fish; do
    command -v "$tool" >/dev/null || fail "$tool is missing (tools/bootstrap.sh test installs it)"
done

if [ "$configure" = 1 ]; then
    cmake -S "$source_dir" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DORVIK_BUILD_TESTS=OFF \
        -DORVIK_BUILD_BENCHMARKS=OFF "$@" > "$build_dir.log" 2>&1 ||
        { cat "$build_dir.log" >&2; fail "configuring the package build"; }
    cmake --build "$build_dir" -j"$(nproc)" >> "$build_dir.log" 2>&1 ||
        { tail -50 "$build_dir.log" >&2; fail "building the package build"; }
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/orvik-package-XXXXXX")
trap 'rm -rf "$scratch"' EXIT

"$cpack" -G DEB --config "$build_dir/CPackConfig.cmake" -B "$scratch" > "$scratch/cpack.log" 2>&1 ||
    { cat "$scratch/cpack.log" >&2; fail "cpack failed"; }

shopt -s nullglob
debs=("$scratch"/orvik_*.deb)
[ ${#debs[@]} -eq 1 ] || fail "expected one orvik_*.deb, found: ${debs[*]:-none}"
deb=${debs[0]}
echo "built $(basename "$deb")"

contents=$(dpkg-deb -c "$deb")
app_id=org.orvik.configurator
expected=(
    ./usr/bin/orvik
    ./usr/share/applications/$app_id.desktop
    ./usr/share/metainfo/$app_id.metainfo.xml
    ./usr/share/icons/hicolor/scalable/apps/orvik.svg
    ./usr/share/man/man1/orvik.1.gz
    ./usr/share/man/man1/orvik-gui.1.gz
    ./usr/lib/udev/rules.d/70-orvik.rules
    ./usr/share/doc/orvik/copyright
    ./usr/share/doc/orvik/changelog.gz
    ./usr/share/bash-completion/completions/orvik
    ./usr/share/zsh/vendor-completions/_orvik
    ./usr/share/fish/vendor_completions.d/orvik.fish
)
programs=(orvik)
if [ "$expect_gui" = 1 ]; then
    programs+=(orvik-gui)
    expected+=(
        ./usr/bin/orvik-gui
        ./usr/share/dbus-1/services/$app_id.service
        ./usr/share/bash-completion/completions/orvik-gui
        ./usr/share/zsh/vendor-completions/_orvik-gui
        ./usr/share/fish/vendor_completions.d/orvik-gui.fish
    )
fi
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
version=$(dpkg-deb -f "$deb" Version)

unpacked=$scratch/unpacked
dpkg-deb -x "$deb" "$unpacked"
dpkg-deb -e "$deb" "$unpacked/DEBIAN"
cmp -s "$unpacked/usr/lib/udev/rules.d/70-orvik.rules" <("$unpacked/usr/bin/orvik" udev show) ||
    fail "the packaged rule differs from what orvik udev show prints"
grep -qx 'Exec=orvik-gui' "$unpacked/usr/share/applications/$app_id.desktop" || fail "desktop entry Exec"
if [ "$expect_gui" = 1 ]; then
    grep -qx 'Exec=/usr/bin/orvik-gui' "$unpacked/usr/share/dbus-1/services/$app_id.service" ||
        fail "session service file Exec"
fi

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

# ---------------------------------------------------------------------------------------------
# Debian's checkers. Info and pedantic tags fail too, unless the package's lintian overrides
# justify them.
echo "== lintian"
lintian --pedantic --info --fail-on error,warning,info,pedantic "$deb" || fail "lintian"

echo "== hardening-check"
# Control-flow protection is not asked for: Debian 12's C library start files lack it, so no
# program of that release carries it.
hardening_programs=("$unpacked/usr/bin/orvik")
[ "$expect_gui" = 1 ] && hardening_programs+=("$unpacked/usr/bin/orvik-gui")
hardening-check --nocfprotection "${hardening_programs[@]}" || fail "hardening-check"

echo "== appstreamcli"
appstreamcli validate --no-net --pedantic "$unpacked/usr/share/metainfo/$app_id.metainfo.xml" ||
    fail "appstreamcli validate"

echo "== desktop-file-validate"
desktop-file-validate "$unpacked/usr/share/applications/$app_id.desktop" || fail "desktop-file-validate"

echo "== mandoc"
man_pages=("$unpacked"/usr/share/man/man1/*.1.gz)
for page in "${man_pages[@]}"; do
    zcat "$page" > "$scratch/$(basename "$page" .gz)"
    mandoc -Tlint -W warning "$scratch/$(basename "$page" .gz)" || fail "mandoc -Tlint $(basename "$page")"
done

# ---------------------------------------------------------------------------------------------
# The release notes, the AppStream releases, the package and the man pages name one version.
newest=$(zcat "$unpacked/usr/share/doc/orvik/changelog.gz" | sed -n '1s/^orvik (\([^)]*\)).*/\1/p')
[ "$newest" = "$version" ] || fail "newest release in the changelog is '$newest', the package is $version"
grep -q "<release version=\"$version\" date=\"" "$unpacked/usr/share/metainfo/$app_id.metainfo.xml" ||
    fail "no AppStream release $version"
for page in "${man_pages[@]}"; do
    zcat "$page" | head -1 | grep -qE "^\.TH [A-Z-]+ 1 \"[0-9]{4}-[0-9]{2}-[0-9]{2}\" \"orvik $version\"" ||
        fail "$(basename "$page"): .TH needs a date and version $version"
done

# ---------------------------------------------------------------------------------------------
# Every subcommand and option the command lines know is completed by each shell and described in
# the program's man page.
words=$(cat "$build_dir/packaging/completions/generated/words")
[ -n "$words" ] || fail "no words list from the completion generator"
while read -r program word; do
    for file in "usr/share/bash-completion/completions/$program" "usr/share/zsh/vendor-completions/_$program" \
        "usr/share/fish/vendor_completions.d/$program.fish"; do
        case $word in
        --*) pattern="(-l ${word#--}|$word)" ;;
        -*) pattern="(-s ${word#-}|$word)" ;;
        *) pattern="$word" ;;
        esac
        grep -qE -- "(^|[ '\"|(])$pattern([ '\")|:]|$)" "$unpacked/$file" || fail "$file lacks $word"
    done
    man=$(zcat "$unpacked/usr/share/man/man1/$program.1.gz" | sed 's/\\-/-/g; s/\\f[BIRP]//g')
    grep -qE -- "(^|[^a-z-])$word([^a-z-]|$)" <<< "$man" || fail "$program.1 does not mention $word"
done <<< "$words"

# The bash completion, run as bash runs it.
complete_bash() {
    local program=$1 line=$2
    bash -c 'source "$1"; COMP_LINE=$2; COMP_POINT=${#COMP_LINE}; "_${3//-/_}"; echo "${COMPREPLY[*]}"' \
        _ "$unpacked/usr/share/bash-completion/completions/$program" "$line" "$program"
}
check_bash() {
    local got
    got=$(complete_bash "$1" "$2")
    [ "$got" = "$3" ] || fail "bash completion of '$2': got '$got', expected '$3'"
}
[ "$expect_gui" = 1 ] && check_bash orvik-gui "orvik-gui --sim" "--simulate"

for program in "${programs[@]}"; do
    zsh -n "$unpacked/usr/share/zsh/vendor-completions/_$program" || fail "_$program: zsh syntax"
    fish --no-execute "$unpacked/usr/share/fish/vendor_completions.d/$program.fish" || fail "$program.fish: fish syntax"
done
# orvik's completions as installed, run in each shell.
bash "$(dirname "$0")/check_completions.sh" "$unpacked/usr/share/bash-completion/completions/orvik" \
    "$unpacked/usr/share/zsh/vendor-completions/_orvik" "$unpacked/usr/share/fish/vendor_completions.d/orvik.fish" ||
    fail "completions of orvik"

echo "package checks passed"
