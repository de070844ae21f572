#!/usr/bin/env bash
# Installs and packages: builds the Debian package of the native build,
# checks what it holds, installs it with apt, packs, verifies and extracts an
# installer with the installed tool (its stub found where the package put
# it), and removes the package again; installs the build into a prefix that is
# then moved, and packs with the moved tool; checks the Windows zip. Two
# packagings with one SOURCE_DATE_EPOCH give the same .deb. The CMake sample
# under examples/ is built against the installed package and against the
# moved prefix, and the moved prefix's setupldr_add_installer() is put
# through installer_function.sh. The reader sample is built natively against
# both and reads installers that their tool made.
#
#   tests/package/run.sh <build-root>     (as root: apt installs the package)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
out=$(cd "${1:?build root}" && pwd)
native=$out/native
win=$out/win-i686
stub=$win/SetupLdr.exe

# Each step counts once: passed when the next one begins or the layer ends.
steps_passed=0
step_open=
fail() { echo "FAIL: $*" >&2; echo "$steps_passed passed, 1 failed"; exit 1; }
step() {
  [ -z "$step_open" ] || steps_passed=$((steps_passed + 1))
  step_open=1
  echo "-- $*"
}

[ "$(id -u)" = 0 ] || fail "installing the package needs root"
[ -f "$stub" ] || fail "no stub at $stub: build first (scripts/build.sh)"

tmp=$(mktemp -d /tmp/package-test.XXXXXX)
installed_by_us=
cleanup() {
  if [ -n "$installed_by_us" ]; then
    DEBIAN_FRONTEND=noninteractive apt-get remove -y -q -o DPkg::Lock::Timeout=300 sfxtool \
      >/dev/null 2>&1 || echo "could not remove the package sfxtool" >&2
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT

# A setup program: a real PE file, the Windows build of the tool.
program=$win/sfxtool.exe
[ -f "$program" ] || program=$stub

# Whether the installer begins with the stub: the same bytes, but for the
# PE checksum, which pack writes for the whole installer.
begins_with_stub() {  # installer, stub
  python3 - "$1" "$2" <<'PY'
import struct, sys
installer = open(sys.argv[1], "rb").read()
stub = open(sys.argv[2], "rb").read()
field = struct.unpack_from("<I", stub, 0x3C)[0] + 24 + 64
head = bytearray(installer[:len(stub)])
head[field:field + 4] = stub[field:field + 4]
sys.exit(0 if bytes(head) == stub else 1)
PY
}

# The installed tool packs, verifies and extracts; its installer starts with
# the stub it was shipped with.
round_trip() {  # tool, folder, expected stub
  local tool=$1 dir=$2 expected=$3
  mkdir -p "$dir"
  "$tool" pack --title "Mon Produit" -o "$dir/inst.exe" "$program" >"$dir/pack.out" ||
    fail "$tool pack"
  begins_with_stub "$dir/inst.exe" "$expected" ||
    fail "$tool packed another stub than $expected"
  "$tool" verify "$dir/inst.exe" >/dev/null || fail "$tool verify"
  "$tool" extract -o "$dir/again.exe" "$dir/inst.exe" >/dev/null || fail "$tool extract"
  cmp -s "$dir/again.exe" "$program" || fail "$tool extracted another program"
}

# The sample under examples/, cross-built against an installed package: only
# its installer's target is asked for, which must build the program first.
build_sample() {  # tool, folder, cmake arguments...
  local tool=$1 dir=$2
  shift 2
  cmake -S "$root/examples/hello" -B "$dir" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" "$@" >"$dir.log" 2>&1 ||
    { cat "$dir.log"; fail "configuring the CMake sample"; }
  cmake --build "$dir" --target hello_installer >>"$dir.log" 2>&1 ||
    { cat "$dir.log"; fail "building the CMake sample's installer"; }
  "$tool" verify "$dir/HelloSetup.exe" >/dev/null || fail "$tool verify of the CMake sample"
  "$tool" extract -o "$dir/again.exe" "$dir/HelloSetup.exe" >/dev/null || fail "$tool extract"
  cmp -s "$dir/again.exe" "$dir/hello_setup.exe" || fail "the sample's installer holds another program"
}

# The reader sample under examples/, built natively against an installed
# package (its header and its library) and run on installers that the
# package's tool made: a sound folder installer read to its end, block by
# block, and a damaged copy called damaged.
build_reader() {  # tool, folder, cmake arguments...
  local tool=$1 dir=$2
  shift 2
  cmake -S "$root/examples/reader" -B "$dir" -G Ninja "$@" >"$dir.log" 2>&1 ||
    { cat "$dir.log"; fail "configuring the reader sample"; }
  cmake --build "$dir" >>"$dir.log" 2>&1 || { cat "$dir.log"; fail "building the reader sample"; }
  mkdir -p "$dir/in/sub"
  printf 'un\r\n' >"$dir/in/a.txt"
  head -c 70000 /dev/zero >"$dir/in/sub/b.bin"
  "$tool" pack --title "Mon Produit" --folder "$dir/in" --run a.txt --compression zlib \
    -o "$dir/folder.exe" >/dev/null || fail "$tool pack --folder"
  "$dir/listblocks" "$dir/folder.exe" >"$dir/list.out" 2>&1 ||
    { cat "$dir/list.out"; fail "the reader sample refused a sound installer"; }
  # The manifest (the command, a.txt, sub, sub/b.bin), then the one data
  # block: both files' bytes.
  printf 'title: Mon Produit\nblock 1: 89 bytes\nblock 2: 70004 bytes\n' | cmp -s - "$dir/list.out" ||
    { cat "$dir/list.out"; fail "the reader sample listed other blocks"; }
  python3 - "$dir/folder.exe" "$dir/damaged.exe" <<'PY'
import sys
data = bytearray(open(sys.argv[1], "rb").read())
data[len(data) - 40 - 20] ^= 0x55
open(sys.argv[2], "wb").write(data)
PY
  local code=0
  "$dir/listblocks" "$dir/damaged.exe" >"$dir/damaged.out" 2>&1 || code=$?
  if [ "$code" != 1 ] || ! grep -q "the installer is damaged" "$dir/damaged.out"; then
    cat "$dir/damaged.out"
    fail "the reader sample did not call a damaged installer damaged"
  fi
}

# The CMake package's files name no folder of the machine that built them.
relocatable() {  # folder of the package's files
  local d=$1 f
  for f in SetupLdrConfig.cmake SetupLdrConfigVersion.cmake SetupLdrTargets.cmake \
           SetupLdrInstaller.cmake; do
    [ -f "$d/$f" ] || fail "no $f in $d"
  done
  ! grep -rlF -e "$root" -e "$out" -e "$tmp" -e /usr/local "$d" || fail "absolute paths in $d"
}

step "Debian package"
epoch=${SOURCE_DATE_EPOCH:-$(git -C "$(dirname "$0")" log -1 --format=%ct 2>/dev/null || echo 1)}
for n in 1 2; do
  SOURCE_DATE_EPOCH=$epoch cpack -G DEB -B "$tmp/deb$n" --config "$native/CPackConfig.cmake" \
    >"$tmp/cpack$n.log" 2>&1 || { cat "$tmp/cpack$n.log"; fail "cpack -G DEB"; }
done
deb=$(echo "$tmp"/deb1/sfxtool_*.deb)
[ -f "$deb" ] || fail "no .deb written"
cmp -s "$deb" "$tmp/deb2/$(basename "$deb")" || fail "two packagings gave two different .deb files"
dpkg-deb -x "$deb" "$tmp/content"
for f in usr/bin/sfxtool usr/share/sfxtool/SetupLdr.exe usr/share/man/man1/sfxtool.1.gz; do
  [ -f "$tmp/content/$f" ] || fail "the package lacks /$f"
done
cmp -s "$tmp/content/usr/share/sfxtool/SetupLdr.exe" "$stub" || fail "the package's stub is not the build's"
zcat "$tmp/content/usr/share/man/man1/sfxtool.1.gz" | grep -q '^\.TH SFXTOOL 1' ||
  fail "the manual page has no title line"
dpkg-deb -f "$deb" Depends | grep -q libdeflate0 || fail "the package does not depend on libdeflate0"
relocatable "$tmp/content/usr/lib/cmake/SetupLdr"

step "apt install $(basename "$deb")"
if dpkg-query -W -f='${Status}' sfxtool 2>/dev/null | grep -q "ok installed"; then
  echo "(sfxtool was installed before this test: it stays installed)"
else
  installed_by_us=1
fi
DEBIAN_FRONTEND=noninteractive apt-get install -y -q -o DPkg::Lock::Timeout=300 "$deb" \
  >"$tmp/apt.log" 2>&1 || { cat "$tmp/apt.log"; fail "apt-get install $deb"; }
[ "$(command -v sfxtool)" = /usr/bin/sfxtool ] || fail "sfxtool is not /usr/bin/sfxtool"
round_trip /usr/bin/sfxtool "$tmp/apt" /usr/share/sfxtool/SetupLdr.exe
build_sample /usr/bin/sfxtool "$tmp/sample-deb"
build_reader /usr/bin/sfxtool "$tmp/reader-deb"
if [ -n "$installed_by_us" ]; then
  DEBIAN_FRONTEND=noninteractive apt-get remove -y -q -o DPkg::Lock::Timeout=300 sfxtool \
    >"$tmp/apt.log" 2>&1 || { cat "$tmp/apt.log"; fail "apt-get remove sfxtool"; }
  installed_by_us=
  [ ! -e /usr/bin/sfxtool ] && [ ! -e /usr/share/sfxtool ] || fail "removing left files behind"
fi

step "cmake --install, then moved"
cmake --install "$native" --prefix "$tmp/prefix" >/dev/null
mv "$tmp/prefix" "$tmp/moved"
[ ! -e "$tmp/moved/bin/SetupLdr.exe" ] || fail "the install put the stub beside the tool"
round_trip "$tmp/moved/bin/sfxtool" "$tmp/relocated" "$tmp/moved/share/sfxtool/SetupLdr.exe"
relocatable "$tmp/moved/lib/cmake/SetupLdr"
build_sample "$tmp/moved/bin/sfxtool" "$tmp/sample-moved" -DCMAKE_PREFIX_PATH="$tmp/moved"
grep -qF "$tmp/moved/bin/sfxtool" "$tmp/sample-moved/build.ninja" ||
  fail "the sample did not take the moved prefix's tool"
build_reader "$tmp/moved/bin/sfxtool" "$tmp/reader-moved" -DCMAKE_PREFIX_PATH="$tmp/moved"

step "setupldr_add_installer"
bash "$root/tests/package/installer_function.sh" "$tmp/moved" "$tmp/function"

step "Windows zip"
cpack -G ZIP -B "$tmp/zip" --config "$win/CPackConfig.cmake" >"$tmp/zip.log" 2>&1 ||
  { cat "$tmp/zip.log"; fail "cpack -G ZIP"; }
python3 - "$tmp"/zip/*.zip "$stub" <<'EOF' || fail "the Windows zip"
import sys, zipfile, posixpath
z = zipfile.ZipFile(sys.argv[1])
files = {n: z.read(n) for n in z.namelist() if not n.endswith("/")}
tools = [n for n in files if posixpath.basename(n) == "sfxtool.exe"]
assert len(tools) == 1, f"one sfxtool.exe expected: {sorted(files)}"
beside = posixpath.join(posixpath.dirname(tools[0]), "SetupLdr.exe")
assert beside in files, f"no SetupLdr.exe beside {tools[0]}: {sorted(files)}"
assert files[beside] == open(sys.argv[2], "rb").read(), "the zip's stub is not the build's"
print(f"{sys.argv[1].rsplit('/', 1)[-1]}: {sorted(files)}")
EOF

echo "package layer passed"
[ -z "$step_open" ] || steps_passed=$((steps_passed + 1))
echo "$steps_passed passed, 0 failed"
