#!/usr/bin/env bash
# Builds everything: the native core, tool and tests; the stub (i686); the
# 64-bit twin of the stub and the Windows test helpers for the end-to-end
# layer. Usage: scripts/build.sh [build-dir-root]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/build}
mkdir -p "$out"
out=$(cd "$out" && pwd)
jobs=$(nproc)

# The benchmark is built too (not run), so that it keeps compiling. The
# native build installs and packages the stub of the i686 build (below).
cmake -S "$root" -B "$out/native" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLOADER_BENCH=ON \
      -DLOADER_TESTS=ON -DLOADER_STUB="$out/win-i686/SetupLdr.exe" >/dev/null
cmake --build "$out/native" -j "$jobs"

for arch in i686 x86_64; do
  dir=$out/win-$arch
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=MinSizeRel \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-$arch.cmake" >/dev/null
  cmake --build "$dir" -j "$jobs"
done

# The native sfxtool packs with the stub beside it unless told otherwise.
cp "$out/win-i686/SetupLdr.exe" "$out/native/SetupLdr.exe"
# And pack --folder the generic setup program beside the stub.
cp "$out/win-i686/SetupFolder.exe" "$out/native/SetupFolder.exe"
# The CMake package as installed, for the end-to-end layer's sample: the
# emulated machine sees the build read-only, where `cmake --install` cannot
# write its manifest.
cmake --install "$out/native" --prefix "$out/native/package-prefix" >/dev/null
