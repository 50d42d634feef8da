#!/usr/bin/env bash
# Installs the Debian packages the build needs, when any is missing.
# Idempotent and silent when everything is already there.
set -euo pipefail

packages=(cmake ninja-build g++ python3 pkg-config libssl-dev libcurl4-openssl-dev libxml2-dev
          zlib1g-dev liblzf-dev libgtest-dev libgmock-dev libbenchmark-dev unicode-data
          g++-mingw-w64-x86-64-posix gcc-mingw-w64-i686-posix liburiparser-dev clang libclang-rt-14-dev openssl
          openjdk-17-jre-headless ca-certificates-java osslsigncode libarchive-tools fdisk e2fsprogs
          xorriso zip)

missing=()
for pkg in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "setup: installing ${missing[*]}" >&2
sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq >/dev/null
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
