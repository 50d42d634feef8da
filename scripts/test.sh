#!/usr/bin/env bash
# Sets up a fresh machine, checks that the Windows back ends compile against
# mingw-w64's headers, builds everything with warnings as errors and runs the
# whole test suite.  Fails when generated files are stale, a back end does not
# compile or any test fails.
# BUILD_DIR overrides the build directory; CMAKE_ARGS adds configure options
# (e.g. CMAKE_ARGS=-DKIVORT_SANITIZE=address,undefined).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}

"$top/scripts/setup.sh"
"$top/scripts/check-generated.sh"
"$top/scripts/check-windows.sh"
cmake -S "$top" -B "$build" -G Ninja -DKIVORT_WERROR=ON ${CMAKE_ARGS:-} >/dev/null
cmake --build "$build" -j "$(nproc)"
cd "$build"
ctest --output-on-failure -j "$(nproc)" --timeout 600
