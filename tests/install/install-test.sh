#!/usr/bin/env bash
# Installs the library from the build tree into a temporary prefix and uses
# the installed copy as an outside project would: every installed header
# compiles alone against the installed include folder (C and C++; the C++-only
# headers under nelk/cpp/ only as C++), the sample program builds through
# pkg-config and through find_package(KivoRT) and runs, the shared library
# carries its SONAME, and the static archive is not installed unless asked.
# Usage: install-test.sh BUILD_DIR SOURCE_DIR C_COMPILER CXX_COMPILER [SANITIZE]
set -euo pipefail
build=$1 src=$2 cc=$3 cxx=$4 sanitize=${5:-}
san_flags=() san_link=()
[ -n "$sanitize" ] && san_flags=(-fsanitize="$sanitize")
# clang links the library's C++ sanitizer checks (and the C++ library they
# need) into a C program only when asked.
if [ -n "$sanitize" ] && "$cc" --version | grep -q clang; then
  san_link=(-fsanitize-link-c++-runtime -lstdc++)
fi

tmp=$(mktemp -d /tmp/kivort-install.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix
fail() { echo "install-test: FAILED: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >"$tmp/install.log" || { cat "$tmp/install.log"; fail "cmake --install"; }
libdir=$(dirname "$(find "$prefix" -name 'libKivoRT.so' | head -1)")
[ -n "$libdir" ] && [ -d "$libdir" ] || fail "no libKivoRT.so installed"
[ -e "$libdir/libKivoRT.so.1" ] || fail "no libKivoRT.so.1"
# (Outputs are captured first: grep -q stops reading early, and under pipefail
# the writer's SIGPIPE would count as a failure.)
dynamic=$(readelf -d "$libdir/libKivoRT.so")
grep -q 'SONAME.*\[libKivoRT\.so\.1\]' <<<"$dynamic" || fail "SONAME is not libKivoRT.so.1"
if ! grep -q 'KIVORT_INSTALL_STATIC:BOOL=ON' "$build/CMakeCache.txt"; then
  [ -z "$(find "$prefix" -name 'libKivoRT_static.a')" ] || fail "static archive installed without being asked for"
fi
[ -z "$(find "$prefix" -path '*platform*')" ] || fail "platform layer files installed"

# Each public header stands alone: it needs nothing outside the installed include folder.
for h in $(cd "$prefix/include" && find nelk -name '*.h' | sort); do
  echo "#include <$h>" | "$cxx" -std=c++20 -fsyntax-only -x c++ -I "$prefix/include" - \
    || fail "$h does not compile alone as C++"
  case $h in nelk/cpp/*) continue ;; esac
  echo "#include <$h>" | "$cc" -std=c11 -fsyntax-only -x c -I "$prefix/include" - \
    || fail "$h does not compile alone as C"
done

# The sample through pkg-config.
export PKG_CONFIG_PATH=$libdir/pkgconfig
pkg-config --exists kivort || fail "pkg-config does not find kivort"
# shellcheck disable=SC2046
"$cc" "${san_flags[@]}" -o "$tmp/sample-pc" "$src/samples/kivort-sample.c" $(pkg-config --cflags --libs kivort) \
  -Wl,-rpath,"$libdir" "${san_link[@]}" || fail "sample does not build through pkg-config"
(cd "$tmp" && ./sample-pc >sample-pc.out) || fail "sample built through pkg-config does not run"
grep -q '^program: .*sample-pc$' "$tmp/sample-pc.out" || { cat "$tmp/sample-pc.out"; fail "unexpected sample output"; }

# The sample through find_package.
mkdir -p "$tmp/consumer"
cp "$src/samples/kivort-sample.c" "$tmp/consumer/"
cat >"$tmp/consumer/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.20)
project(KivoRTConsumer LANGUAGES C)
find_package(KivoRT 1 REQUIRED)
add_executable(sample-cmake kivort-sample.c)
target_link_libraries(sample-cmake PRIVATE KivoRT::KivoRT)
CMAKE
cmake -S "$tmp/consumer" -B "$tmp/consumer/build" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$cc" \
      -DCMAKE_C_FLAGS="${san_flags[*]}" -DCMAKE_EXE_LINKER_FLAGS="${san_flags[*]} ${san_link[*]}" >"$tmp/consumer.log" 2>&1 \
  || { cat "$tmp/consumer.log"; fail "find_package(KivoRT) does not configure"; }
cmake --build "$tmp/consumer/build" >>"$tmp/consumer.log" 2>&1 || { cat "$tmp/consumer.log"; fail "sample does not build through find_package"; }
(cd "$tmp" && ./consumer/build/sample-cmake >sample-cmake.out) || fail "sample built through find_package does not run"
grep -q '^program: .*sample-cmake$' "$tmp/sample-cmake.out" || { cat "$tmp/sample-cmake.out"; fail "unexpected sample output"; }
deps=$(ldd "$tmp/consumer/build/sample-cmake")
grep -q "$libdir/libKivoRT.so.1" <<<"$deps" || fail "sample does not use the installed library"

echo "install-test: the installed copy builds and runs the sample through pkg-config and find_package"
