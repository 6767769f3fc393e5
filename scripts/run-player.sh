#!/bin/sh
# run-player.sh
# Installs what the build needs, builds into ./build, makes the demo track in
# ./demo and runs the launcher from there, as a user would: the launcher has
# the playback control registered and starts the player, which plays the demo
# track at once.
#
# On a desktop (DISPLAY or WAYLAND_DISPLAY set) that is all: the player's
# window opens and plays. Without one, everything runs on a private X server
# and sound server for a few seconds, and what the player showed and played
# is left in ./out: screenshot.png, audio.raw (what reached the sound card)
# and level.txt (its loudness). Then everything is stopped.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
app=$root/build/app
out=$root/out
keep_up=5

# find_window SECONDS XDOTOOL-SEARCH-ARGS...: the first visible match, asked
# again until it shows (a search fails outright when another window goes
# away while it looks).
find_window() {
    tries=$(($1 * 10))
    shift
    while [ "$tries" -gt 0 ]; do
        found=$(xdotool search --onlyvisible "$@" 2>/dev/null | head -n 1) || true
        if [ -n "$found" ]; then
            echo "$found"
            return 0
        fi
        tries=$((tries - 1))
        sleep 0.1
    done
    return 1
}

# Runs inside the private servers; DISPLAY, PULSE_SERVER and MORVEK_SINK are set.
run_headless() {
    rm -f "$out/screenshot.png" "$out/audio.raw" "$out/level.txt"
    cd "$root/demo"

    parec -d "$MORVEK_SINK.monitor" --format=s16le --rate=44100 --channels=1 \
        --latency-msec=10 --raw >"$out/audio.raw" &
    parec_pid=$!
    player_pid=
    stop() {
        [ -n "$player_pid" ] && kill "$player_pid" 2>/dev/null
        kill "$parec_pid" 2>/dev/null
        wait "$parec_pid" 2>/dev/null || true
    }
    trap stop EXIT

    "$app/start" &
    start_pid=$!
    # The registration tool tells its outcome in a box: answer it as a user
    # would, until it has gone (the player may take the focus meanwhile).
    box=$(find_window 5 --name '^RegSvr32$') || true
    if [ -n "$box" ]; then
        echo "run-player: the registration tool showed its box" >&2
        tries=30
        while [ "$tries" -gt 0 ] && xdotool search --onlyvisible --name '^RegSvr32$' >/dev/null 2>&1; do
            xdotool windowactivate --sync "$box" key Return 2>/dev/null || true
            tries=$((tries - 1))
            sleep 0.1
        done
    fi
    if ! wait "$start_pid"; then
        echo "run-player: the launcher failed" >&2
        return 1
    fi

    window=$(find_window 10 --classname '^MorvekMP3$') || true
    if [ -z "$window" ]; then
        echo "run-player: no player window appeared" >&2
        return 1
    fi
    player_pid=$(xdotool getwindowpid "$window")
    sleep "$keep_up"
    import -window root "$out/screenshot.png"
    stop
    trap - EXIT

    # RMS and peak of the whole recording, in sample values and dBFS, and how
    # much of it had sound at all (100 ms blocks above -50 dBFS).
    od -An -v -t d2 -w2 "$out/audio.raw" | awk -v rate=44100 '
        { v = $1 + 0; sum += v * v; a = v < 0 ? -v : v; if (a > peak) peak = a
          block += v * v; if (++inBlock == rate / 10) { if (sqrt(block / inBlock) > 32768 * 10 ^ (-50 / 20)) loud++; block = 0; inBlock = 0 }
          n++ }
        function db(x) { return x > 0 ? 20 * log(x / 32768) / log(10) : -999 }
        END {
            rms = n ? sqrt(sum / n) : 0
            printf "recorded %.2f s (s16le, 44100 Hz, mono)\n", n / rate
            printf "rms %.1f (%.1f dBFS)\n", rms, db(rms)
            printf "peak %d (%.1f dBFS)\n", peak, db(peak)
            printf "with sound %.1f s\n", loud / 10
        }' >"$out/level.txt"
    cat "$out/level.txt"
    echo "run-player: screenshot in $out/screenshot.png, audio in $out/audio.raw, level in $out/level.txt"
}

if [ "${1:-}" = "--headless" ]; then
    run_headless
    exit
fi

cd "$root"
sh scripts/setup-deps.sh player
# The programs alone: the tests' own dependencies (a FUSE library, window
# managers) are not installed for this, so their part of the tree is left out.
cmake -S . -B build -DBUILD_TESTING=OFF
cmake --build build -j"$(nproc)" --target programs
scripts/make-demo-track.sh demo >/dev/null

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    cd demo
    exec "$app/start"
fi

mkdir -p "$out"
# In a home of its own: the servers and the player leave the user's alone.
exec tests/harness/with-home.sh tests/harness/with-x.sh tests/harness/with-pulse.sh \
    "$root/scripts/run-player.sh" --headless
