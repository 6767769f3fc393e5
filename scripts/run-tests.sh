#!/bin/sh
# Sets up what the tests need, builds everything and runs every test.
# Works with no display and no sound server: the tests start their own.
set -eu
cd "$(dirname "$0")/.."

./scripts/setup-deps.sh

jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs" --timeout 600
