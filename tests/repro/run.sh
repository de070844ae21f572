#!/usr/bin/env bash
# Reproducible output: the same sources, copied into two folders of different
# names and built in two build folders with one SOURCE_DATE_EPOCH, give the
# same stub, the same Windows tool and the same native tool (debug
# information included), the stubs stamped with SOURCE_DATE_EPOCH and a right
# PE checksum; the build root's stub has a right checksum and the time stamp
# of its build's environment (zero without SOURCE_DATE_EPOCH). Then pack
# gives the same installer twice: another tool build, another folder,
# another number of threads; with libdeflate and with zlib; and the Windows
# tool (zlib only) writes what the Linux tool writes with --zlib.
#
#   tests/repro/run.sh <build-root>
set -euo pipefail
out=$(cd "${1:?build root}" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
jobs=$(nproc)
epoch=1700000000

# Each step counts once: passed when the next one begins or the layer ends.
steps_passed=0
step_open=
fail() { echo "FAIL: $*" >&2; echo "$steps_passed passed, 1 failed"; exit 1; }
step() {
  [ -z "$step_open" ] || steps_passed=$((steps_passed + 1))
  step_open=1
  echo "-- $*"
}

tmp=$(mktemp -d /tmp/repro-test.XXXXXX)
trap 'rm -rf "$tmp"' EXIT

copy_sources() {  # destination
  mkdir -p "$1"
  if git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    (cd "$root" && git ls-files -z --cached --others --exclude-standard |
       xargs -0 cp --parents -t "$1")
  else
    (cd "$root" && tar --exclude=./build -cf - .) | tar -xf - -C "$1"
  fi
}

build() {  # sources, build folder
  local src=$1 b=$2
  export SOURCE_DATE_EPOCH=$epoch
  cmake -S "$src" -B "$b/win-i686" -G Ninja -DCMAKE_BUILD_TYPE=MinSizeRel \
        -DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-i686.cmake" >/dev/null
  cmake --build "$b/win-i686" -j "$jobs" --target SetupLdr SetupFolder sfxtool >/dev/null
  cmake -S "$src" -B "$b/native" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$b/native" -j "$jobs" --target sfxtool >/dev/null
  unset SOURCE_DATE_EPOCH
}

pe_check() {  # file, expected time stamp
  python3 - "$1" "$2" <<'EOF'
import array, struct, sys
data = open(sys.argv[1], "rb").read()
pe = struct.unpack_from("<I", data, 0x3C)[0]
stamp = struct.unpack_from("<I", data, pe + 8)[0]
at = pe + 24 + 64
stored = struct.unpack_from("<I", data, at)[0]
body = data[:at] + b"\0\0\0\0" + data[at + 4:]
if len(body) % 2:
    body += b"\0"
s = sum(array.array("H", body))  # little-endian host
while s >> 16:
    s = (s & 0xFFFF) + (s >> 16)
computed = (s + len(data)) & 0xFFFFFFFF
errors = []
if stamp != int(sys.argv[2]):
    errors.append(f"time stamp {stamp}, expected {sys.argv[2]}")
if stored != computed:
    errors.append(f"checksum {stored:#x}, computed {computed:#x}")
if errors:
    sys.exit(f"{sys.argv[1]}: " + "; ".join(errors))
EOF
}

step "two builds from two copies of the sources"
copy_sources "$tmp/one/src"
copy_sources "$tmp/the-second-copy/of/the/sources"
build "$tmp/one/src" "$tmp/one/b"
build "$tmp/the-second-copy/of/the/sources" "$tmp/elsewhere/build-two"
a=$tmp/one/b
b=$tmp/elsewhere/build-two
for f in win-i686/SetupLdr.exe win-i686/sfxtool.exe native/sfxtool; do
  cmp -s "$a/$f" "$b/$f" || { cmp -l "$a/$f" "$b/$f" | head -5; fail "$f differs between the builds"; }
  echo "$f: the same ($(stat -c %s "$a/$f") bytes)"
done
for f in SetupLdr.exe sfxtool.exe; do pe_check "$a/win-i686/$f" "$epoch" || fail "$f"; done
if [ -f "$out/win-i686/SetupLdr.exe" ]; then
  pe_check "$out/win-i686/SetupLdr.exe" "${SOURCE_DATE_EPOCH:-0}" || fail "the build root's stub"
fi

step "pack twice"
program=$tmp/setup.bin  # about 9 MiB of program files: several pieces
find /usr/lib/x86_64-linux-gnu -maxdepth 1 -name 'lib*.so.*' -type f | LC_ALL=C sort |
  xargs cat 2>/dev/null | head -c 9437184 > "$program" || true
[ "$(stat -c %s "$program")" -gt 4194304 ] || fail "could not gather a program of several pieces"
stub=$a/win-i686/SetupLdr.exe
for engine in "" --zlib; do
  "$a/native/sfxtool" pack $engine --loader "$stub" --title "Mon Produit" --threads 1 \
    -o "$tmp/one/inst.exe" "$program" >/dev/null
  mkdir -p "$tmp/other/folder"
  "$b/native/sfxtool" pack $engine --loader "$stub" --title "Mon Produit" --threads 3 \
    -o "$tmp/other/folder/x.exe" "$program" >/dev/null
  cmp -s "$tmp/one/inst.exe" "$tmp/other/folder/x.exe" ||
    fail "pack ${engine:-(libdeflate)} gave two different installers"
  echo "pack ${engine:-(libdeflate)}: the same ($(stat -c %s "$tmp/one/inst.exe") bytes)"
done
# A folder, its data in LZMA2 (the x86 filter on: the program is most of
# it) and in deflate; SetupFolder.exe is beside the stub.
folder=$tmp/folder
mkdir -p "$folder/sub"
cp "$program" "$folder/sub/setup.bin"
printf 'un\r\n' > "$folder/a.txt"
for codec in lzma2 zlib; do
  "$a/native/sfxtool" pack --loader "$stub" --folder "$folder" --run a.txt --compression "$codec" \
    --level 1 -o "$tmp/one/folder.exe" >/dev/null
  "$b/native/sfxtool" pack --loader "$stub" --folder "$folder" --run a.txt --compression "$codec" \
    --level 1 -o "$tmp/other/folder/folder.exe" >/dev/null
  cmp -s "$tmp/one/folder.exe" "$tmp/other/folder/folder.exe" ||
    fail "pack --folder --compression $codec gave two different installers"
  echo "pack --folder --compression $codec: the same ($(stat -c %s "$tmp/one/folder.exe") bytes)"
done

step "pack on Windows and on Linux"
# The Windows tool deflates with zlib: it writes what the Linux tool writes
# with --zlib. Its 64-bit build under 64-bit Wine (this machine runs no
# 32-bit code; the sources are the same).
wintool=$out/win-x86_64/sfxtool.exe
. "$root/scripts/lib/wine.sh"
if [ -x "$WINE_DIR/wine64" ] && [ -f "$wintool" ]; then
  trap 'wine_stop; rm -rf "$tmp"' EXIT
  WINE_NO_DISPLAY=1 wine_start "$tmp/wine" 64 >/dev/null || fail "Wine did not start"
  timeout 300 "$WINE" "$wintool" pack --loader "$(winpath "$stub")" --title "Mon Produit" \
    -o "$(winpath "$tmp/windows.exe")" "$(winpath "$program")" >/dev/null 2>&1 ||
    fail "the Windows tool's pack under Wine"
  "$a/native/sfxtool" pack --zlib --loader "$stub" --title "Mon Produit" -o "$tmp/linux.exe" \
    "$program" >/dev/null
  cmp -s "$tmp/windows.exe" "$tmp/linux.exe" ||
    fail "the Windows tool and the Linux tool with --zlib gave two different installers"
  echo "pack on Windows (x86_64 tool under Wine) and on Linux with --zlib: the same"
  # LZMA2 (the header and manifest deflated by zlib on both): liblzma built
  # from Debian's source package against Debian's own.
  timeout 300 "$WINE" "$wintool" pack --loader "$(winpath "$stub")" --folder "$(winpath "$folder")" \
    --run a.txt --level 1 -o "$(winpath "$tmp/windows-folder.exe")" >/dev/null 2>&1 ||
    fail "the Windows tool's pack --folder under Wine"
  "$a/native/sfxtool" pack --zlib --loader "$stub" --folder "$folder" --run a.txt --level 1 \
    -o "$tmp/linux-folder.exe" >/dev/null
  cmp -s "$tmp/windows-folder.exe" "$tmp/linux-folder.exe" ||
    fail "the Windows tool and the Linux tool gave two different LZMA2 folder installers"
  echo "pack --folder on Windows (x86_64 tool under Wine) and on Linux, LZMA2: the same"
else
  echo "(no 64-bit Wine or no win-x86_64 build: the Windows tool's pack is not compared)"
  skipped=1 step_open=
fi

echo "reproducibility layer passed"
[ -z "$step_open" ] || steps_passed=$((steps_passed + 1))
echo "$steps_passed passed, 0 failed, ${skipped:-0} skipped"
