#!/bin/sh
# with-pipewire.sh CMD...
# Runs CMD against a private PipeWire (pipewire, wireplumber, pipewire-pulse)
# with one null sink, as Debian's desktops have it, and stops every daemon
# afterwards by its own pid whatever happens. The daemons get their own HOME,
# runtime directory and session bus, so they never meet the user's own.
# CMD sees the same as under with-pulse.sh:
#   PULSE_SERVER   unix:DIR/runtime/pulse/native, pipewire-pulse's socket
#   MORVEK_SINK    the null sink's name; record NAME.monitor to hear it
#   MORVEK_PULSE_DIR  the daemons' directory (their logs are *.log there)
set -eu
. "$(dirname "$0")"/processes.sh

if [ "$#" -eq 0 ]; then
    echo "usage: with-pipewire.sh CMD..." >&2
    exit 2
fi

dir=$(mktemp -d "${TMPDIR:-/tmp}/morvek-pipewire.XXXXXX")
pids=""
watchdog=""

cleanup() {
    [ -n "$watchdog" ] && kill "$watchdog" 2>/dev/null
    # The last started goes first: the pulse server before the graph it
    # serves, the bus last.
    for p in $pids; do
        stop "$p"
    done
    wait 2>/dev/null || true
    rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

fail() {
    echo "with-pipewire.sh: $1" >&2
    for log in "$dir"/*.log; do
        [ -s "$log" ] && { echo "--- $log" >&2; tail -n 30 "$log" >&2; }
    done
    exit 1
}

# wait_for WHAT COMMAND...: up to 10 s for COMMAND to succeed.
wait_for() {
    what=$1
    shift
    i=0
    until "$@" >/dev/null 2>&1; do
        i=$((i + 1))
        [ "$i" -gt 500 ] && fail "$what"
        sleep 0.02
    done
}

sink=morvek_null
mkdir -p "$dir/home" "$dir/runtime" "$dir/state" "$dir/home/.config"
chmod 700 "$dir/runtime"
export HOME="$dir/home"
export XDG_RUNTIME_DIR="$dir/runtime"
export XDG_STATE_HOME="$dir/state"
export XDG_CONFIG_HOME="$dir/home/.config"
unset PULSE_SERVER PIPEWIRE_REMOTE DBUS_SESSION_BUS_ADDRESS

# A private session bus: wireplumber and pipewire-pulse look for one.
dbus-daemon --session --nofork --nopidfile --print-address=3 3>"$dir/bus" \
    >"$dir/dbus.log" 2>&1 &
pids="$! $pids"
wait_for "the session bus did not start" test -s "$dir/bus"
DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$dir/bus")
export DBUS_SESSION_BUS_ADDRESS

pipewire >"$dir/pipewire.log" 2>&1 &
pids="$! $pids"
wait_for "pipewire did not open its socket" test -S "$XDG_RUNTIME_DIR/pipewire-0"

wireplumber >"$dir/wireplumber.log" 2>&1 &
pids="$! $pids"

pipewire-pulse >"$dir/pipewire-pulse.log" 2>&1 &
pids="$! $pids"

# If this script is killed outright (a test runner's timeout), nothing else
# would stop the daemons: this does, by their pids, once the script is gone.
(
    trap - EXIT
    while kill -0 $$ 2>/dev/null; do sleep 1; done
    for p in $pids; do kill "$p" 2>/dev/null; done
    sleep 1
    rm -rf "$dir"
) >/dev/null 2>&1 &
watchdog=$!

export PULSE_SERVER="unix:$XDG_RUNTIME_DIR/pulse/native"
wait_for "pipewire-pulse does not answer" pactl info
pactl info | grep -q 'on PipeWire' || fail "the pulse server is not PipeWire's: $(pactl info)"

pactl load-module module-null-sink sink_name="$sink" rate=44100 channels=2 >/dev/null ||
    fail "pipewire-pulse did not load the null sink"
wait_for "the null sink did not appear" sh -c "pactl list short sinks | grep -qw $sink"
# The default sink is kept by wireplumber: it answering with the sink means
# the session manager runs and links new streams to it. Until wireplumber
# has its metadata up, pipewire-pulse refuses the request ("Not supported").
wait_for "pipewire-pulse cannot make the null sink the default (is wireplumber running?)" \
    pactl set-default-sink "$sink"
wait_for "wireplumber did not make the null sink the default" \
    sh -c "[ \"\$(pactl get-default-sink)\" = $sink ]"
pactl set-default-source "$sink.monitor" || true

export MORVEK_SINK="$sink"
export MORVEK_PULSE_DIR="$dir"

status=0
"$@" || status=$?
exit "$status"
