#!/usr/bin/env bash
# Sets up a fresh machine, builds everything with warnings as errors and runs
# the whole test suite.  Fails when generated files are stale or any test fails.
# BUILD_DIR overrides the build directory; CMAKE_ARGS adds configure options
# (e.g. CMAKE_ARGS=-DKIVORT_SANITIZE=address,undefined).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}

"$top/scripts/setup.sh"
"$top/scripts/check-generated.sh"
cmake -S "$top" -B "$build" -G Ninja -DKIVORT_WERROR=ON ${CMAKE_ARGS:-} >/dev/null
cmake --build "$build" -j "$(nproc)"
cd "$build"
ctest --output-on-failure -j "$(nproc)" --timeout 600
