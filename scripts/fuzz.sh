#!/bin/sh
# fuzz.sh SECONDS [WORKERS]
#   Fuzzes each target for SECONDS of wall time with WORKERS parallel
#   processes (default: half the processors): the control's whole path, then
#   each parser of a file's bytes on its own. Each corpus grows in
#   build-fuzz/corpus/TARGET; crashers land in build-fuzz/artifacts, to be
#   kept as cases in tests/hardening/cases.
# fuzz.sh --check SECONDS
#   For each target, replays the seeds, its grown corpus and (the control's)
#   every kept case once, then fuzzes for SECONDS in one process; what the
#   test command runs.
# Builds with clang in its own folder, build-fuzz, warnings as errors; the
# check builds every target there (the programs, tests and benchmarks too),
# so that what only clang warns of fails the test command, though only the
# fuzz targets run here.
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
build=${MORVEK_FUZZ_BUILD:-$root/build-fuzz}

check=0
if [ "${1:-}" = "--check" ]; then
    check=1
    shift
fi
[ "$#" -ge 1 ] || { echo "usage: fuzz.sh [--check] SECONDS [WORKERS]" >&2; exit 2; }
seconds=$1
workers=${2:-$(($(nproc 2>/dev/null || echo 2) / 2))}
[ "$workers" -ge 1 ] || workers=1

if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
        -DCMAKE_CXX_COMPILER=clang++ -DMORVEK_SANITIZE=ON -DMORVEK_FUZZ=ON \
        "-DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link" -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
fi
# The control's path, then the parsers of untrusted bytes, one target each
# (tests/fuzz/CMakeLists.txt).
targets="fuzz_control fuzz_ape_items fuzz_id3v2_text fuzz_track_tags fuzz_probe"
built=""
for target in $targets; do built="$built --target $target"; done
[ "$check" -eq 0 ] || built=""
# shellcheck disable=SC2086 # one word per target; none: every target
cmake --build "$build" $built -j"$(nproc 2>/dev/null || echo 2)" >/dev/null

seeds=$build/corpus/seeds
cases=$root/tests/hardening/cases
artifacts=$build/artifacts
mkdir -p "$artifacts"
[ -n "$(ls -A "$seeds" 2>/dev/null)" ] || tests/fuzz/make-corpus.sh "$seeds"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
export LSAN_OPTIONS="suppressions=$root/tests/sanitizers/lsan.supp:print_suppressions=0"

# Inputs beyond this are cut: a pass plays a bounded stretch anyway, and
# small inputs keep the runs fast. The seeds all fit.
opts="-max_len=32768 -timeout=20 -rss_limit_mb=3072 -malloc_limit_mb=1024"

for target in $targets; do
    fuzzer=$build/fuzz/$target
    grown=$build/corpus/$target
    mkdir -p "$grown"
    if [ "$check" -eq 1 ]; then
        # Each kept case, one by one: a crash names its file.
        if [ "$target" = fuzz_control ] && [ -d "$cases" ] && [ -n "$(ls -A "$cases" 2>/dev/null)" ]; then
            "$fuzzer" $opts "$cases"/* >/dev/null 2>"$build/check-cases.log" ||
                { cat "$build/check-cases.log" >&2; exit 1; }
        fi
        # New finds go to the first folder: the grown corpus, not the seeds.
        "$fuzzer" $opts -max_total_time="$seconds" -print_final_stats=1 \
            -artifact_prefix="$artifacts/$target-" "$grown" "$seeds" 2>"$build/check-$target.log" ||
            { cat "$build/check-$target.log" >&2; echo "fuzz.sh: $target failed" >&2; exit 1; }
        printf '%s: %s inputs, %s a second\n' "$target" \
            "$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/check-$target.log")" \
            "$(sed -n 's/^stat::average_exec_per_sec: *//p' "$build/check-$target.log")"
    else
        "$fuzzer" $opts -fork="$workers" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
            -max_total_time="$seconds" -artifact_prefix="$artifacts/$target-" "$grown" "$seeds"
    fi
done
