#!/bin/sh
# bench/startup/run.sh [BUILD_DIR] [ROUNDS] [PLAY_SECONDS]
# The player started by `start`, beside mpg123, Audacious and a bare Qt 6
# window, on a private Xvfb + openbox and a private PulseAudio null sink.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
"$here/setup.sh"
build=${1:-$root/build}
cmake -S "$root" -B "$build" >/dev/null
build=$(cd "$build" && pwd)
cmake --build "$build" -j4 --target start MorvekMP3 regsvr32 mp3play bench_startup bench_bare_qt_window mp3play_bench_driver >/dev/null
# A desktop session has a session bus; without one, programs that look for
# it start one through X on their own, which no user pays for.
exec "$root/tests/harness/with-pulse.sh" "$root/tests/harness/with-x.sh" dbus-run-session -- \
    "$build/bench/bench_startup" "$build/app" "$build/bench/bench_bare_qt_window" \
    "${2:-3}" "${3:-60}" "$build/bench/mp3play_bench_driver"
