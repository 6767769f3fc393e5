#!/bin/sh
# Sets up what the tests need, builds everything and runs every test.
# Works with no display and no sound server: the tests start their own.
set -eu
cd "$(dirname "$0")/.."

./scripts/setup-deps.sh tests

# configure DIR ARGS...: cmake's output is shown only when it fails, where it
# names the Debian package that is missing.
configure() {
    dir=$1
    shift
    mkdir -p "$dir"
    cmake -S . -B "$dir" "$@" >"$dir/configure.log" 2>&1 || {
        cat "$dir/configure.log" >&2
        exit 1
    }
}

jobs=$(nproc 2>/dev/null || echo 2)
# Release with Debian's build flags (-O2 and the hardening options), as a
# Debian package is built: the package test packs this tree.
flags() { DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1"; }
configure build -DBUILD_TESTING=ON -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE=-DNDEBUG \
    -DCMAKE_CXX_FLAGS="$(flags CPPFLAGS) $(flags CXXFLAGS)" -DCMAKE_EXE_LINKER_FLAGS="$(flags LDFLAGS)" \
    -DCMAKE_SHARED_LINKER_FLAGS="$(flags LDFLAGS)" -DCMAKE_MODULE_LINKER_FLAGS="$(flags LDFLAGS)" \
    -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs" --timeout 600

# The same tests built with AddressSanitizer and UndefinedBehaviorSanitizer,
# but for the desktop ones (window managers, sound servers, the package):
# those test what a desktop sees, which the sanitizers do not change.
# libasound stays loaded for the whole run: out123 loads and unloads it with
# its output module, and the configuration tree it keeps would be reported
# as a leak once unmapped (see tests/sanitizers/lsan.supp).
# -O1 and line tables only: the sanitizers' usual level, a third quicker to
# build than -O2 -g, and reports still name the line.
configure build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" \
    -DMORVEK_SANITIZE=ON -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
# Only what those tests run is built (each test's target brings the programs
# it starts): the benchmarks and the desktop tests are not.
sanitized=$(ctest --test-dir build-asan -N -LE '^(desktop|build)$' | sed -n 's/^ *Test *#[0-9]*: //p')
# shellcheck disable=SC2086 # one target per word
cmake --build build-asan -j"$jobs" --target $sanitized
ASAN_OPTIONS=detect_leaks=1:verify_asan_link_order=0 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    LSAN_OPTIONS="suppressions=$(pwd)/tests/sanitizers/lsan.supp:print_suppressions=0" \
    LD_PRELOAD=libasound.so.2 \
    ctest --test-dir build-asan --output-on-failure -j"$jobs" --timeout 600 -LE '^(desktop|build)$'

# The engine's threads under ThreadSanitizer (build-tsan/): the tests that
# drive them (label "threads") but the desktop ones. Their fixtures fork
# after threads exist, and the children only exec. Qt is not built with the
# sanitizer (see tests/sanitizers/tsan.supp).
configure build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" \
    -DMORVEK_TSAN=ON -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
threaded=$(ctest --test-dir build-tsan -N -L '^threads$' -LE '^(desktop|build)$' | sed -n 's/^ *Test *#[0-9]*: //p')
# shellcheck disable=SC2086 # one target per word
cmake --build build-tsan -j"$jobs" --target $threaded
TSAN_OPTIONS="die_after_fork=0:halt_on_error=1:suppressions=$(pwd)/tests/sanitizers/tsan.supp" \
    ctest --test-dir build-tsan --output-on-failure -j"$jobs" --timeout 600 -L '^threads$' \
    -LE '^(desktop|build)$'

# Every target once more with clang (build-fuzz), warnings as errors, the
# engine's lock rules checked too; none of its tests runs again, as the GCC
# builds run them all. Then each fuzz target, briefly: every seed, its grown
# corpus and (the control's) each kept case once, then 10 s of fuzzing.
./scripts/fuzz.sh --check 10
