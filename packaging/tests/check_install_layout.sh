#!/usr/bin/env bash
# An installation into a scratch DESTDIR, below PREFIX: the agent, from where it is installed,
# finds the window that was installed with it, and the session bus's service file starts that
# same window.
# Usage: check_install_layout.sh BUILD_DIR WINDOW_FINDER PREFIX BINDIR AGENT_DIR DATADIR
set -eu
build=$1 finder=$2 prefix=$3 bindir=$4 agentdir=$5 datadir=$6
dest=$(mktemp -d)
trap 'rm -rf "$dest"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# Below another prefix than the build was configured with, as the package is.
DESTDIR=$dest cmake --install "$build" --prefix "$prefix" >"$dest.log" 2>&1 || { cat "$dest.log" >&2; rm -f "$dest.log"; fail "install"; }
rm -f "$dest.log"
root=$dest$prefix
window=$root/$bindir/orvik-gui
agent=$root/$agentdir/orvik-agent
[ -x "$agent" ] || fail "no agent at $agent"
[ -x "$window" ] || fail "no window at $window"

# Whatever PATH holds, the installed agent finds the installed window.
{ read -r found; read -r kind; } < <(PATH=/nonexistent "$finder" "$agent")
[ "$found" = "$window" ] || fail "the agent at $agent found '$found', not $window"
[ "$kind" = installed ] || fail "the agent at $agent takes $window for a window built beside it"
echo "ok   the installed agent finds $window, and lets the session bus start it"

service=$root/$datadir/dbus-1/services/org.orvik.configurator.service
[ -f "$service" ] || fail "no session service file at $service"
grep -qx 'Name=org.orvik.configurator' "$service" || fail "service file name"
grep -qx "Exec=$prefix/$bindir/orvik-gui" "$service" || fail "service file Exec: $(grep Exec "$service")"
echo "ok   the session bus starts $prefix/$bindir/orvik-gui"
