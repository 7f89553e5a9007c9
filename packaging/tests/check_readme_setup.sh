#!/usr/bin/env bash
# Follows the README's set-up as a new user does, with the README's own command lines: the set-up
# command in a checkout (its build step; with no display the window it starts says so and ends),
# the line that installs the programs below the home folder, then the README's first `orvik`
# example, run by name from PATH.
#
#   check_readme_setup.sh SOURCE_DIR WORK_DIR
#
# WORK_DIR holds a checkout made of links to SOURCE_DIR's files and its build-release folder;
# kept between runs, so that a later run only brings the build up to date.
set -euo pipefail

source_dir=$(realpath "$1")
work=$2
readme=$source_dir/README.md

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# The lines of the README's sh blocks, comments and the space before them cut.
commands() {
    awk '/^```sh$/ { block = 1; next } /^```/ { block = 0 } block' "$readme" | sed 's/[[:space:]]*#.*$//; /^$/d'
}
setup=$(commands | grep -m1 '^tools/bootstrap\.sh ') || fail "the README names no set-up command"
install=$(commands | grep -m1 '^cmake --install ') || fail "the README says nowhere how to install the programs"
example=$(commands | grep -m1 '^orvik ') || fail "the README has no orvik example"
echo "set-up: $setup"
echo "install: $install"
echo "first example: $example"

# The checkout: every file of the source (not its build folders), linked.
checkout=$work/checkout
mkdir -p "$checkout"
for entry in "$source_dir"/* "$source_dir"/.git; do
    name=$(basename "$entry")
    case "$name" in build*) continue ;; esac
    [ -e "$entry" ] && ln -sfn "$entry" "$checkout/$name"
done

home=$(mktemp -d "${TMPDIR:-/tmp}/orvik-readme-XXXXXX")
trap 'rm -rf "$home"' EXIT
mkdir -m 700 "$home/runtime"
# A new user's session without a desktop: the window cannot open, and says so in a sentence.
run_as_newcomer() {
    env -u DISPLAY -u WAYLAND_DISPLAY -u XDG_CONFIG_HOME -u XDG_STATE_HOME -u XDG_DATA_HOME \
        HOME="$home" XDG_RUNTIME_DIR="$home/runtime" PATH="$home/.local/bin:$PATH" "$@"
}

(cd "$checkout" && run_as_newcomer bash -c "$setup") >"$home/setup.log" 2>&1 && status=0 || status=$?
tail -n 5 "$home/setup.log"
grep -q "there is no display to show the window on" "$home/setup.log" \
    || fail "the set-up command did not build and start the window (status $status)"
for program in orvik-gui/orvik-gui orvik-cli/orvik orvik-cli/orvik-agent; do
    [ -x "$checkout/build-release/$program" ] || fail "the set-up command did not build $program"
done

(cd "$checkout" && run_as_newcomer bash -c "$install") >"$home/install.log" 2>&1 \
    || { cat "$home/install.log"; fail "the install line failed"; }
for file in bin/orvik bin/orvik-gui libexec/orvik/orvik-agent share/bash-completion/completions/orvik \
    share/fish/vendor_completions.d/orvik.fish share/zsh/vendor-completions/_orvik; do
    [ -e "$home/.local/$file" ] || fail "the install line did not install ~/.local/$file"
done

# The example by name, as printed; the demo's simulated mice need no hardware.
out=$(cd "$home" && run_as_newcomer bash -c "$example" 2>&1) || fail "'$example' failed: $out"
echo "$out"
case "$out" in *"simulated mice"*) ;; *) fail "'$example' says something unexpected: $out" ;; esac

# The installed fish completion is found by fish itself (no configuration of the user's), and
# offers the demo's profile names.
run_as_newcomer orvik --simulate profile save work >/dev/null
got=$(cd "$home" && run_as_newcomer fish -c "complete -C'orvik --simulate profile use '" | cut -f1)
[ "$got" = work ] || fail "fish offers '$got' for orvik --simulate profile use"

echo "README set-up checks passed"
