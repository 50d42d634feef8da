#!/usr/bin/env bash
# Compiles every Windows back-end file (Runtime/r3/win, Runtime/r3/nt,
# Runtime/nt, HostDrivers/Support/win, the debug-help reader) against mingw-w64's own Windows
# headers, syntax only, with the project's include/ and Runtime/ folders and
# WITHOUT the platform layer's include folder: a back end may use only what a
# Windows program includes (<windows.h>, <winsock2.h>, <shellapi.h>,
# <process.h>, the NT headers under include/nelk/nt/, ...), never
# <platform/...>.  Lists every failing file with the compiler's errors; exits
# non-zero when any fails.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cxx=${MINGW_CXX:-x86_64-w64-mingw32-g++-posix}
if ! command -v "$cxx" >/dev/null; then
  echo "check-windows: $cxx not found (scripts/setup.sh installs g++-mingw-w64-x86-64-posix)" >&2
  exit 1
fi

cd "$top"
mapfile -t files < <(find Runtime/r3/win Runtime/r3/nt Runtime/nt HostDrivers/Support/win Runtime/common/dbg/dbgmoddbghelp.cpp -type f \( -name '*.cpp' -o -name '*.h' \) \
                       2>/dev/null | sort)
[ ${#files[@]} -eq 0 ] && { echo "check-windows: no back-end files found" >&2; exit 1; }

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
compile_one() {
  local f=$1 log=$2/$(echo "$1" | tr '/' '_').log
  if ! "$3" -std=c++20 -fsyntax-only -x c++ -I include -I Runtime "$f" >"$log" 2>&1; then
    echo "$f" >>"$log.failed"
  fi
}
export -f compile_one
printf '%s\n' "${files[@]}" | xargs -P "${JOBS:-8}" -I{} bash -c 'compile_one "$1" "$2" "$3"' _ {} "$out" "$cxx"

failed=0
for f in "${files[@]}"; do
  log=$out/$(echo "$f" | tr '/' '_').log
  if [ -e "$log.failed" ]; then
    failed=$((failed + 1))
    echo "check-windows: FAILED $f" >&2
    grep -E 'error|fatal' "$log" | head -20 | sed 's/^/    /' >&2
  fi
done
if [ $failed -ne 0 ]; then
  echo "check-windows: $failed of ${#files[@]} back-end files do not compile against mingw-w64's headers." >&2
  echo "check-windows: reproduce with: $cxx -std=c++20 -fsyntax-only -I include -I Runtime <file>" >&2
  echo "check-windows: declarations a back end needs come through <windows.h> & co (Platform/include/*.h" >&2
  echo "check-windows: pulling in platform/ area headers); back ends never include <platform/...>." >&2
  exit 1
fi
echo "check-windows: ${#files[@]} back-end files compile against mingw-w64's headers"
