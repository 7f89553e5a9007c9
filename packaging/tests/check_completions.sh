#!/usr/bin/env bash
# Runs the completions of orvik in each shell as the shell itself runs them, in a folder with a
# few files, and checks what they offer.
#
#   check_completions.sh BASH_FILE ZSH_FILE FISH_FILE
#
# The build's generated files and the package's installed ones are both checked with it.
set -euo pipefail

bash_file=$(realpath "$1")
zsh_file=$(realpath "$2")
fish_file=$(realpath "$3")

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

for tool in bash zsh fish; do
    command -v "$tool" >/dev/null || fail "$tool is missing (tools/bootstrap.sh test installs it)"
done

scratch=$(mktemp -d "${TMPDIR:-/tmp}/orvik-completions-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/bright"
touch "$scratch/brown.json" "$scratch/other.txt"
cd "$scratch"

# What each shell offers, one per line, sorted (file names come in directory order).
sorted() { tr ' ' '\n' | sed '/^$/d' | LC_ALL=C sort | tr '\n' ' ' | sed 's/ $//'; }

complete_bash() {
    bash -c 'source "$1"; COMP_LINE=$2; COMP_POINT=${#COMP_LINE}; _orvik; printf "%s\n" "${COMPREPLY[@]}"' \
        _ "$bash_file" "$1" | sorted
}

# zsh hands the words to the function, which the file calls as it is loaded; the builtins that
# offer are stood in for by ones that print what they were given (_files and _directories: the
# file system is offered).
complete_zsh() { complete_zsh_raw "$1" | sorted; }

complete_zsh_raw() {
    zsh -f -c '
        compadd() { while [[ $# -gt 0 && $1 != -- ]]; do shift; done; shift; print -l -- "$@"; }
        _describe() {
            local item plain
            for item in ${(P)${@[-1]}}; do
                plain=${item//\\:/@colon@}
                if [[ -n $ORVIK_DESCRIBED ]]; then print -r -- "${plain//@colon@/:}"; else plain=${plain%%:*}; print -- ${plain//@colon@/:}; fi
            done
        }
        _files() { print @files; }
        _directories() { print @dirs; }
        compset() { :; }
        words=(${(z)2})
        [[ $2 == *" " ]] && words+=("")
        CURRENT=${#words}
        source "$1"' _ "$zsh_file" "$1"
}

complete_fish() {
    fish --no-config -c "source '$fish_file'; complete -C'$1'" | cut -f1 | sorted
}

check() {
    local shell=$1 line=$2 expected=$3 got
    got=$("complete_$shell" "$line")
    [ "$got" = "$expected" ] || fail "$shell completion of '$line': got '$got', expected '$expected'"
}

# Subcommands, options and values from the command line and the catalog.
check bash "orvik se" "set"
check bash "orvik set effect breath-s" "breath-single"
check bash "orvik set --dev" "--device"
# After the colon bash replaces only what follows it.
check bash "orvik info -d 1532:00a" "00a1 00a3 00a5 00a6 00a7 00a8 00aa 00ab 00af"
check bash "orvik --simulate=1532:009" "0090 0091 0094 0095 0096 0098 0099 009a 009c 009e 009f"
check bash "orvik set polling 1" "1000 125"
# A value is not taken for a subcommand, nor a subcommand's argument for an option.
check bash "orvik set -d " "$(complete_bash "orvik info -d ")"
check bash "orvik set dpi 800 " ""
check fish "orvik set effect breath-s" "breath-single"
check zsh "orvik set effect breath-s" "breath-dual breath-random breath-single off reactive spectrum static"

# File names for save and load, folders for --root.
for shell in bash fish; do
    dir=bright
    [ "$shell" = fish ] && dir=bright/
    check "$shell" "orvik save br" "$dir brown.json"
    check "$shell" "orvik load " "$dir brown.json other.txt"
    check "$shell" "orvik load -d 1532:0088 o" "other.txt"
    check "$shell" "orvik udev install --root b" "$dir"
done
check zsh "orvik save br" "@files"
check zsh "orvik load --dry-run " "@files"
check zsh "orvik udev install --root " "@dirs"

# Zone names from the catalog, and all.
check bash "orvik set brightness 10 --zone Sc" "Scroll"
check bash "orvik set effect off --zone=L" "Left Logo"
check bash "orvik set brightness 10 --zone a" "all"
check fish "orvik set brightness 10 --zone Sc" "Scroll"
check fish "orvik set effect spectrum --zone a" "all"
zones=$(complete_zsh "orvik set brightness 10 --zone ")
for zone in Logo Scroll Left Right all; do
    grep -qw -- "$zone" <<< "$zones" || fail "zsh completion after --zone lacks $zone: '$zones'"
done


# Only what the command takes: remembered works on no mouse and refuses -d.
for shell in bash zsh fish; do
    got=$("complete_$shell" "orvik remembered --")
    case " $got " in *" --device "*) fail "$shell offers --device for orvik remembered: $got" ;; esac
    case " $got " in *" --json "*) ;; *) fail "$shell does not offer --json for orvik remembered: $got" ;; esac
done
check bash "orvik forget --d" "--device"
for shell in bash zsh fish; do
    got=$("complete_$shell" "orvik demo status --")
    case " $got " in *" --device "*) fail "$shell offers --device for orvik demo status: $got" ;; esac
    got=$("complete_$shell" "orvik demo plug --")
    case " $got " in *" --device "*) ;; *) fail "$shell does not offer --device for orvik demo plug: $got" ;; esac
done

# The zones of the model named with -d (before or after the command), else every zone.
for shell in bash zsh fish; do
    check "$shell" "orvik -d 1532:0084 set brightness 10 --zone " "Logo Scroll all"
    check "$shell" "orvik set effect off -d 1532:00a3 --zone " "Logo all"
done
check bash "orvik set brightness 10 --device=1532:0084 --zone=" "Logo Scroll all"
check bash "orvik set brightness 10 --zone M" "Matrix"

# Each model's name beside its VID:PID where the shell shows descriptions.
got=$(fish --no-config -c "source '$fish_file'; complete -C'orvik info -d 1532:0088'")
[ "$got" = "$(printf '1532:0088\tNorvel Garnet Ultimate (Receiver)')" ] || fail "fish offers '$got' for 1532:0088"
got=$(ORVIK_DESCRIBED=1 complete_zsh_raw "orvik --simulate=1532:0088")
case "$got" in *"1532:0088:Norvel Garnet Ultimate (Receiver)"*) ;; *) fail "zsh offers '$got' for --simulate=" ;; esac

# Profile names, as `orvik profile list --names` prints them when the shell completes: a stand-in
# orvik on PATH prints two and keeps what it was asked, so that -d and --simulate reach it.
mkdir "$scratch/bin"
cat >"$scratch/bin/orvik" <<'STUB'
#!/bin/sh
echo "$*" >"$(dirname "$0")/asked"
printf '%s\n' game 'two words' work
STUB
chmod +x "$scratch/bin/orvik"
export PATH="$scratch/bin:$PATH"
check bash "orvik profile use " "game two\\ words work"
check bash "orvik profile use w" "work"
check fish "orvik profile delete g" "game"
check zsh "orvik profile rename " "game two words work"
check bash "orvik profile show -d 1532:0088 " "game two\\ words work"
[ "$(cat "$scratch/bin/asked")" = "--device=1532:0088 profile list --names" ] || fail "bash asked: $(cat "$scratch/bin/asked")"
for shell in bash zsh fish; do
    complete_$shell "orvik --simulate=1532:00a3 profile apps " >/dev/null
    [ "$(cat "$scratch/bin/asked")" = "--simulate=1532:00a3 profile list --names" ] || fail "$shell asked: $(cat "$scratch/bin/asked")"
done

# Each effect with a line of its own where the shell shows descriptions, not the whole list.
got=$(fish --no-config -c "source '$fish_file'; complete -C'orvik set effect breath-d'")
[ "$got" = "$(printf 'breath-dual\tbreathing in two colours')" ] || fail "fish offers '$got' for breath-d"

echo "completion checks passed"
