# Sourced by the harness scripts: how they tell whether a server of theirs
# still runs, and how they stop one by its own pid.

# Gone, or a zombie no one has reaped yet.
alive() {
    [ -r "/proc/$1/stat" ] && ! grep -q ') Z ' "/proc/$1/stat" 2>/dev/null
}

# stop PID [TRIES]: asks it to end, waits TRIES x 20 ms (default 100), then
# makes sure. An empty PID is nothing to stop.
stop() {
    [ -n "$1" ] || return 0
    kill "$1" 2>/dev/null || true
    i=0
    while alive "$1" && [ "$i" -lt "${2:-100}" ]; do
        i=$((i + 1))
        sleep 0.02
    done
    if alive "$1"; then
        kill -9 "$1" 2>/dev/null || true
    fi
    return 0
}
