#!/usr/bin/env bash
# Installs what the build and the tests need, from Debian's packages only.
# Idempotent; run as root on Debian 12.
#   scripts/install-deps.sh          everything (scripts/test.sh)
#   scripts/install-deps.sh --demo   what scripts/demo.sh needs alone: the
#                                    tool, the i686 stub, 32-bit Wine
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

if [ "${1:-}" = --demo ]; then
  packages=(
    cmake ninja-build g++ zlib1g-dev liblzma-dev libdeflate-dev python3
    g++-mingw-w64-i686 libz-mingw-w64-dev
    wine wine64 wine32:i386
    dpkg-dev debian-keyring
  )
else
  packages=(
    cmake ninja-build g++ zlib1g-dev liblzma-dev libgtest-dev libgmock-dev libbenchmark-dev
    clang-14 libclang-rt-14-dev clang-format-14 valgrind python3
    g++-mingw-w64-i686 g++-mingw-w64-x86-64 libz-mingw-w64-dev
    wine wine64 wine32:i386 xvfb xdotool x11-utils
    zopfli pigz libdeflate-dev libdeflate-tools osslsigncode openssl
    nlohmann-json3-dev dpkg-dev debian-keyring python3-pefile
  )
fi
# Where this kernel runs no 32-bit code, 32-bit Wine runs inside an emulated
# machine that boots Debian's kernel (scripts/guest/run.sh), unpacked from its
# package rather than installed (scripts/guest/kernel.sh).
guest_packages=(qemu-system-x86 busybox-static cpio e2fsprogs kmod xz-utils)

missing() {
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || echo "$p"
  done
}

updated=
install() {
  (($#)) || return 0
  echo "installing: $*"
  export DEBIAN_FRONTEND=noninteractive
  if [ -z "$updated" ]; then
    dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
    apt-get update -q
    updated=1
  fi
  apt-get install -y -q --no-install-recommends "$@"
}

mapfile -t need < <(missing "${packages[@]}")
install "${need[@]}"
. "$root/scripts/lib/wine.sh"
if ! wine_runs_32bit; then
  mapfile -t need < <(missing "${guest_packages[@]}")
  install "${need[@]}"
  "$root/scripts/guest/kernel.sh"
fi

# zlib's and xz-utils' sources, from which the Windows builds compile the
# stub's inflate (cmake/StubZlib.cmake) and SetupFolder's LZMA2 decoder
# (cmake/Lzma.cmake): Debian's own source packages, from the archive and
# with the keyring that this machine's packages come from. apt checks the
# files against the archive's signed index; dpkg-source checks the
# uploader's signature (debian-keyring) and the checksums when the build
# unpacks them.
sources_updated=
fetch_source() {  # package, folder, file pattern
  compgen -G "$2/$3" >/dev/null && return 0
  if [ -z "$sources_updated" ]; then
    local src_list=/etc/apt/sources.list.d/setupldr-source.sources
    if [ ! -f "$src_list" ]; then
      local archive
      archive=$(apt-get update --print-uris -q 2>/dev/null |
                  sed -n "s|^'\(.*\)/dists/bookworm/InRelease'.*|\1|p" | head -n 1)
      [ -n "$archive" ] || { echo "no bookworm archive in apt's sources" >&2; exit 1; }
      printf 'Types: deb-src\nURIs: %s\nSuites: bookworm\nComponents: main\nSigned-By: %s\n' \
        "$archive" /usr/share/keyrings/debian-archive-keyring.gpg > "$src_list"
    fi
    apt-get update -q
    sources_updated=1
  fi
  mkdir -p "$2"
  (cd "$2" && apt-get source --download-only -q "$1")
}
fetch_source zlib /var/cache/setupldr/zlib-source 'zlib_*.dsc'
fetch_source xz-utils /var/cache/setupldr/xz-source 'xz-utils_*.dsc'
