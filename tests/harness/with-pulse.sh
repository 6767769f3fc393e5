#!/bin/sh
# with-pulse.sh CMD...
# Runs CMD against a private PulseAudio server with one null sink, and stops
# the server afterwards whatever happens. The server gets its own HOME and
# runtime directory, so it never meets the user's own. CMD sees:
#   PULSE_SERVER   unix:DIR/native, an anonymous socket
#   MORVEK_SINK    the null sink's name; record NAME.monitor to hear it
#   MORVEK_PULSE_DIR  the server's directory (its log is pa.log there)
set -eu
. "$(dirname "$0")"/processes.sh

if [ "$#" -eq 0 ]; then
    echo "usage: with-pulse.sh CMD..." >&2
    exit 2
fi

dir=$(mktemp -d "${TMPDIR:-/tmp}/morvek-pulse.XXXXXX")
pid=""

cleanup() {
    # CMD may have stopped the server and started another on the same
    # socket: stop the one the pid file names now, too.
    latest=$(cat "$dir/runtime/pulse/pid" 2>/dev/null || true)
    if [ -n "$pid" ]; then
        stop "$pid"
    fi
    if [ -n "$latest" ] && [ "$latest" != "$pid" ]; then
        stop "$latest"
    fi
    rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

sink=morvek_null
mkdir -p "$dir/home" "$dir/runtime" "$dir/state"
chmod 700 "$dir/runtime"
cat > "$dir/default.pa" <<PA
load-module module-native-protocol-unix auth-anonymous=1 socket=$dir/native
load-module module-null-sink sink_name=$sink rate=44100 channels=2
set-default-sink $sink
set-default-source $sink.monitor
PA

export HOME="$dir/home"
export XDG_RUNTIME_DIR="$dir/runtime"
export XDG_STATE_HOME="$dir/state"
export XDG_CONFIG_HOME="$dir/home/.config"

# A daemon outlives this script if the script is killed outright (a test
# runner's timeout): then it ends itself after five idle minutes. It gets no
# display and no session bus: on a display, the bus library would launch a
# session bus for it (dbus-launch), which would outlive it and serve the
# programs under test too. Each line it logs carries the server's own call
# chain: a server that aborts on one of its assertions (a rare one, seen once
# in hundreds of runs) then says in the failure's report where it was.
env -u DISPLAY DBUS_SESSION_BUS_ADDRESS=unix:path=/dev/null/no-bus pulseaudio -D -n -F "$dir/default.pa" --exit-idle-time=300 --daemonize=yes \
    --log-target="file:$dir/pa.log" --log-backtrace=30 2>>"$dir/pa.log" || {
    echo "with-pulse.sh: pulseaudio did not start:" >&2
    cat "$dir/pa.log" >&2 || true
    exit 1
}

export PULSE_SERVER="unix:$dir/native"
# Wait until the server answers, not just until its process exists.
i=0
until pactl info >/dev/null 2>&1; do
    i=$((i + 1))
    if [ "$i" -gt 250 ]; then
        echo "with-pulse.sh: pulseaudio does not answer:" >&2
        cat "$dir/pa.log" >&2 || true
        exit 1
    fi
    sleep 0.02
done
pid=$(cat "$dir/runtime/pulse/pid" 2>/dev/null || true)

export MORVEK_SINK="$sink"
export MORVEK_PULSE_DIR="$dir"

status=0
"$@" || status=$?
if [ "$status" -ne 0 ]; then
    # A failure may be the server's: say whether it still ran, and what it
    # logged.
    server=$(cat "$dir/runtime/pulse/pid" 2>/dev/null || true)
    server=${server:-$pid}
    if [ -n "$server" ] && ! alive "$server"; then
        echo "with-pulse.sh: pulseaudio $server had ended" >&2
    fi
    echo "with-pulse.sh: the end of pa.log:" >&2
    # Less what it always says as root without a session bus or a cookie.
    grep -v -e 'run as root' -e 'cookie' -e 'authentication key' -e 'D-Bus' "$dir/pa.log" |
        tail -n 40 >&2 || true
fi
exit "$status"
