#!/bin/sh
# bench/startup/run.sh [BUILD_DIR] [ROUNDS] [PLAY_SECONDS]
# The player started by `start`, beside mpg123, Audacious (as its desktop
# entry starts it) and a bare Qt 6 window, on a private Xvfb + openbox, a
# private PulseAudio null sink and a private HOME: first the timing pass,
# then, once it has ended, the memory pass in the same session.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
"$here/setup.sh"
build=${1:-$root/build}
cmake -S "$root" -B "$build" >/dev/null
build=$(cd "$build" && pwd)
cmake --build "$build" -j4 --target start MorvekMP3 regsvr32 mp3play bench_startup \
    bench_startup_memory bench_bare_qt_window mp3play_bench_driver >/dev/null
rounds=${2:-3}
seconds=${3:-60}
# A desktop session has a session bus; without one, programs that look for
# it start one through X on their own, which no user pays for.
exec "$root/tests/harness/with-home.sh" "$root/tests/harness/with-pulse.sh" \
    "$root/tests/harness/with-x.sh" dbus-run-session -- sh -c '
        b=$1 rounds=$2 seconds=$3
        work=$(mktemp -d "${TMPDIR:-/tmp}/morvek-bench.XXXXXX") || exit 1
        trap "rm -rf \"\$work\"" EXIT
        "$b/bench/bench_startup" "$b/app" "$b/bench/bench_bare_qt_window" "$work" \
            "$rounds" "$seconds" "$b/bench/mp3play_bench_driver" || exit 1
        "$b/bench/bench_startup_memory" "$b/app/start" "$b/bench/bench_bare_qt_window" \
            "$work/music/deftones - change.mp3" "$rounds" "$seconds"
    ' bench-startup "$build" "$rounds" "$seconds"
