#!/usr/bin/env bash
# Builds the fuzz targets (fuzz/*.cpp) with clang's libFuzzer and the address
# and undefined-behaviour sanitizers, then runs each for SECONDS (default 60),
# starting from its seed corpus fuzz/corpus/<target>/.  New corpus entries and
# crash reproducers stay in the build directory (BUILD_DIR, default
# build-fuzz); the source tree is not written.  TARGETS limits the run to the
# named targets.  Exits non-zero when any target found a fault; replay a
# reproducer with the target and the file (also the normal build's
# build/fuzz/fuzz-<target> FILE).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build-fuzz}
seconds=${1:-60}

"$top/scripts/setup.sh"
CC=${FUZZ_CC:-clang} CXX=${FUZZ_CXX:-clang++} \
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKIVORT_FUZZ=ON \
        -DKIVORT_SANITIZE=address,undefined -DKIVORT_TESTS=OFF -DKIVORT_BENCH=OFF ${CMAKE_ARGS:-} >/dev/null
targets=${TARGETS:-$(cd "$top/fuzz" && ls ./*.cpp | sed 's|^\./||; s|\.cpp$||')}
cmake --build "$build" -j "${JOBS:-8}" --target $(for t in $targets; do echo "fuzz-$t"; done)

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
failed=()
for t in $targets; do
  work=$build/fuzz-work/$t
  mkdir -p "$work/corpus" "$work/artifacts"
  echo "fuzz: $t for ${seconds}s"
  if ! (cd "$work" && "$build/fuzz/fuzz-$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
          -max_len=4096 -print_final_stats=1 -artifact_prefix="$work/artifacts/" \
          "$work/corpus" "$top/fuzz/corpus/$t" >"$work/log.txt" 2>&1); then
    failed+=("$t")
    echo "fuzz: $t FOUND A FAULT; log $work/log.txt, reproducers:" >&2
    ls "$work/artifacts" >&2 || true
    grep -m5 -E 'ERROR|runtime error|check failed|SUMMARY' "$work/log.txt" >&2 || tail -20 "$work/log.txt" >&2
  else
    grep -E '^stat::number_of_executed_units|^stat::new_units_added' "$work/log.txt" | tr '\n' ' ' | sed 's/^/fuzz:   /'; echo
  fi
done
if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzz: faults found by: ${failed[*]}" >&2
  exit 1
fi
echo "fuzz: no findings"
