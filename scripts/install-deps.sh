#!/usr/bin/env bash
# Installs what the build and the tests need, from Debian's packages only.
# Idempotent; run as root on Debian 12.
set -euo pipefail

packages=(
  cmake ninja-build g++ zlib1g-dev libgtest-dev libgmock-dev libbenchmark-dev
  clang-14 libclang-rt-14-dev valgrind python3
  g++-mingw-w64-i686 g++-mingw-w64-x86-64 libz-mingw-w64-dev
  wine wine64 xvfb xdotool x11-utils
  zopfli pigz libdeflate-dev libdeflate-tools osslsigncode openssl
  nlohmann-json3-dev dpkg-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
