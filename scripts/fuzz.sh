#!/bin/sh
# fuzz.sh SECONDS [WORKERS]
#   Fuzzes the control's path for SECONDS of wall time with WORKERS parallel
#   processes (default: half the processors). The corpus grows in
#   build-fuzz/corpus; crashers land in build-fuzz/artifacts, to be kept as
#   cases in tests/hardening/cases.
# fuzz.sh --check SECONDS
#   Replays the seeds, the grown corpus and every kept case once, then fuzzes
#   for SECONDS in one process; what the test command runs.
# Builds with clang in its own folder, build-fuzz, warnings as errors; the
# check builds every target there (the programs, tests and benchmarks too),
# so that what only clang warns of fails the test command, though only the
# fuzz target runs here.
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
targets="--target fuzz_control"
[ "$check" -eq 0 ] || targets=""
# shellcheck disable=SC2086 # no word: every target
cmake --build "$build" $targets -j"$(nproc 2>/dev/null || echo 2)" >/dev/null
fuzzer=$build/fuzz/fuzz_control

seeds=$build/corpus/seeds
grown=$build/corpus/grown
cases=$root/tests/hardening/cases
artifacts=$build/artifacts
mkdir -p "$grown" "$artifacts"
[ -n "$(ls -A "$seeds" 2>/dev/null)" ] || tests/fuzz/make-corpus.sh "$seeds"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
export LSAN_OPTIONS="suppressions=$root/tests/sanitizers/lsan.supp:print_suppressions=0"

# Inputs beyond this are cut: a pass plays a bounded stretch anyway, and
# small inputs keep the runs fast. The seeds all fit.
opts="-max_len=32768 -timeout=20 -rss_limit_mb=3072 -malloc_limit_mb=1024"

if [ "$check" -eq 1 ]; then
    # New finds go to the first folder: the grown corpus, not the seeds.
    set -- "$grown" "$seeds"
    # Each kept case, one by one: a crash names its file.
    if [ -d "$cases" ] && [ -n "$(ls -A "$cases" 2>/dev/null)" ]; then
        "$fuzzer" $opts "$cases"/* >/dev/null 2>"$build/check-cases.log" ||
            { cat "$build/check-cases.log" >&2; exit 1; }
    fi
    exec "$fuzzer" $opts -max_total_time="$seconds" -print_final_stats=1 \
        -artifact_prefix="$artifacts/" "$@"
fi

exec "$fuzzer" $opts -fork="$workers" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
    -max_total_time="$seconds" -artifact_prefix="$artifacts/" "$grown" "$seeds"
