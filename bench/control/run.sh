#!/bin/sh
# bench/control/run.sh [BUILD_DIR] [ROUNDS]
# The playback control against Debian's mpg123 on a private PulseAudio null
# sink: the control alone, driven by mp3play_bench_driver (which loads
# mp3play.ocx through its entry), and the whole player program.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
rounds=${2:-7}
cmake --build "$build" --target mp3play mp3play_bench_driver mp3play_bench_runner MorvekMP3 regsvr32 >/dev/null
exec "$root/tests/harness/with-pulse.sh" "$build/bench/mp3play_bench_runner" \
    "$build/bench/mp3play_bench_driver" "$build/app/mp3play.ocx" "$rounds" \
    "$build/app/MorvekMP3" "$build/app/regsvr32"
