#!/usr/bin/env bash
# Sets up a fresh machine, builds the library, its tools, tests and benchmarks,
# and runs the sample program.  BUILD_DIR overrides the build directory.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}

"$top/scripts/setup.sh"
cmake -S "$top" -B "$build" -G Ninja -DKIVORT_WERROR=ON ${CMAKE_ARGS:-} >/dev/null
cmake --build "$build" -j "$(nproc)"
"$build/samples/kivort-sample"
