#!/usr/bin/env bash
# setupldr_add_installer() from an installed package: what makes the sample's
# installer again and what does not, the options passed one for one, and the
# configure-time errors (a bad value judged by the tool itself).
#
#   tests/package/installer_function.sh <install prefix> <scratch folder>
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
prefix=$(cd "${1:?install prefix}" && pwd)
work=${2:?scratch folder}
tool=$prefix/bin/sfxtool
stub=$prefix/share/sfxtool/SetupLdr.exe

fail() { echo "FAIL: $*" >&2; exit 1; }
mkdir -p "$work"

# The sample, copied so that its files can be touched.
cp -r "$root/examples/hello" "$work/sample"
sample=$work/sample build=$work/sample-build
cmake -S "$sample" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" \
      -DCMAKE_PREFIX_PATH="$prefix" >"$work/sample.log" 2>&1 ||
  { cat "$work/sample.log"; fail "configuring the sample"; }
cmake --build "$build" >>"$work/sample.log" 2>&1 || { cat "$work/sample.log"; fail "building the sample"; }
installer=$build/HelloSetup.exe
"$tool" verify "$installer" >/dev/null || fail "the sample's installer does not verify"

# Each row: what is done between two builds, and whether the installer is
# then written again.
rows=(
  "nothing|:|no"
  "the program's source touched|touch '$sample/setup.c'|yes"
  "the icon touched|touch '$sample/hello.ico'|yes"
  "the stub touched|touch '$stub'|yes"
  "the tool touched|touch '$tool'|no"
  "the CMakeLists touched (configured again)|touch '$sample/CMakeLists.txt'|no"
)
for r in "${rows[@]}"; do
  IFS='|' read -r what action remade <<<"$r"
  touch "$work/marker"
  eval "$action"
  cmake --build "$build" >"$work/rebuild.log" 2>&1 || { cat "$work/rebuild.log"; fail "rebuild: $what"; }
  if [ "$installer" -nt "$work/marker" ]; then now=yes; else now=no; fi
  [ "$now" = "$remade" ] || fail "$what: installer written again: $now, expected $remade"
done

# A project of no language: PROGRAM as an imported executable's name.
project() {  # folder, the call's arguments
  mkdir -p "$1"
  cp "$stub" "$1/program.exe"
  cat >"$1/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.20)
project(Function LANGUAGES NONE)
find_package(SetupLdr REQUIRED)
add_executable(program IMPORTED)
set_target_properties(program PROPERTIES IMPORTED_LOCATION \${CMAKE_CURRENT_SOURCE_DIR}/program.exe)
add_library(helpers INTERFACE)
setupldr_add_installer($2)
CMAKE
}
configure() {  # folder
  cmake -S "$1" -B "$1/build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >"$1/out.log" 2>&1
}

# Every option reaches the tool as given: a ';', quotes, a space and
# accents included.
p=$work/passed
project "$p" 'inst PROGRAM program OUTPUT out/Inst.exe TITLE "Café; l\"été" NO_STARTUP_PROMPT
  EXECUTION_LEVEL requireAdministrator ICON "${CMAKE_CURRENT_SOURCE_DIR}/../sample/hello.ico"
  VERSION_INFO "ProductName=Mon Produit; été" FileVersion=2.3'
configure "$p" || { cat "$p/out.log"; fail "configuring the options' project"; }
cmake --build "$p/build" >"$p/build.log" 2>&1 || { cat "$p/build.log"; fail "building the options' project"; }
"$tool" info --json "$p/build/out/Inst.exe" >"$p/info.json" || fail "info of the options' installer"
python3 - "$p/info.json" <<'PY' || fail "the options did not reach the installer"
import json, sys
info = json.load(open(sys.argv[1]))
res = info["resources"]
got = (info["header"]["strings"][0], info["header"]["no_startup_prompt"], res["execution_level"],
       len(res["icons"]), res["version"]["strings"])
want = ('Café; l"été', True, "requireAdministrator", 2,
        {"ProductName": "Mon Produit; été", "FileVersion": "2.3"})
assert got == want, f"{got} != {want}"
PY

# Values that a CMake list would join with the options after them, or split:
# an unbalanced '[' or ']', a trailing '\', ';', '$', quotes, text that
# looks like an option or a generator expression (one that makes a ';'
# included); a VERSION_INFO item of each kind; an icon under such a folder.
p=$work/odd
mkdir -p "$p/i [b"
cp "$sample/hello.ico" "$p/i [b/hello.ico"
cp "$stub" "$p/program.exe"
cat >"$p/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.20)
project(Odd LANGUAGES NONE)
find_package(SetupLdr REQUIRED)
setupldr_add_installer(bracket PROGRAM program.exe OUTPUT Bracket.exe TITLE "Mon Produit [beta"
  EXECUTION_LEVEL requireAdministrator ICON "i [b/hello.ico"
  VERSION_INFO "ProductName=x]y" "Comments=[a;b\\" FileVersion=2.3)
setupldr_add_installer(backslash PROGRAM program.exe OUTPUT Backslash.exe TITLE "Outils C:\\"
  NO_STARTUP_PROMPT)
setupldr_add_installer(late PROGRAM program.exe OUTPUT Late.exe
  TITLE "$<1:Un;Deux> --no-startup-prompt $$ \${HOME} 'q' \"q\" ]=]"
  VERSION_INFO "Comments=-o x")
CMAKE
configure "$p" || { cat "$p/out.log"; fail "configuring the odd values' project"; }
cmake --build "$p/build" >"$p/build.log" 2>&1 || { cat "$p/build.log"; fail "building the odd values' project"; }
for f in Bracket Backslash Late; do
  "$tool" info --json "$p/build/$f.exe" >"$p/$f.json" || fail "info of $f.exe"
done
python3 - "$p" <<'PY' || fail "the odd values did not reach the tool one for one"
import json, sys
def read(name):
    info = json.load(open(f"{sys.argv[1]}/{name}.json"))
    res = info["resources"]
    return (info["header"]["strings"][0], info["header"]["no_startup_prompt"], res["execution_level"],
            (res["version"] or {}).get("strings"), len(res["icons"]))
# Version strings come as a terminal shows them: a backslash doubled.
want = {
    "Bracket": ("Mon Produit [beta", False, "requireAdministrator",
                {"ProductName": "x]y", "Comments": "[a;b\\\\", "FileVersion": "2.3"}, 2),
    "Backslash": ("Outils C:\\", True, "asInvoker", None),
    "Late": ("Un;Deux --no-startup-prompt $$ ${HOME} 'q' \"q\" ]=]", False, "asInvoker",
             {"Comments": "-o x"}),
}
for name, w in want.items():
    got = read(name)[:len(w)]
    assert got == w, f"{name}: {got} != {w}"
PY
touch "$work/marker"
touch "$p/i [b/hello.ico"
cmake --build "$p/build" >"$p/rebuild.log" 2>&1 || { cat "$p/rebuild.log"; fail "rebuild after the icon"; }
[ "$p/build/Bracket.exe" -nt "$work/marker" ] || fail "the icon under 'i [b' is not a dependency"

# Configure-time errors, each with its message.
cases=(
  "|no target name given"
  "PROGRAM program TITLE T OUTPUT o.exe|not the keyword PROGRAM"
  "inst TITLE T OUTPUT o.exe|PROGRAM is required"
  "inst PROGRAM program OUTPUT o.exe|TITLE is required"
  "inst PROGRAM program TITLE T|OUTPUT is required"
  "inst PROGRAM program TITLE T OUTPUT o.exe ICON|no value given after ICON"
  "inst PROGRAM program TITLE T OUTPUT o.exe stray|unexpected arguments: stray"
  "inst PROGRAM helpers TITLE T OUTPUT o.exe|PROGRAM names the target helpers, a INTERFACE_LIBRARY"
  "inst PROGRAM program TITLE T OUTPUT o.exe EXECUTION_LEVEL admin|--execution-level: 'admin' is not one of"
  "inst PROGRAM program TITLE T OUTPUT o.exe FILTER x86|FILTER codes FOLDER's data"
  "inst PROGRAM program TITLE T OUTPUT o.exe VERSION_INFO Colour=blue|--version-info: "
  "inst PROGRAM program TITLE \"a\nb\" OUTPUT o.exe|TITLE holds a line break"
  "inst PROGRAM program TITLE T OUTPUT o.exe VERSION_INFO \"Comments=\\\$(HOME)\"|VERSION_INFO holds '\$(HOME)'"
  "inst PROGRAM program TITLE T OUTPUT o.exe ICON \"a;b.ico\"|ICON holds a ';'"
  "inst PROGRAM program TITLE T OUTPUT o\\\\\\\\p.exe|OUTPUT holds a '\\'"
)
n=0
for row in "${cases[@]}"; do
  IFS='|' read -r call message <<<"$row"
  n=$((n + 1))
  d=$work/error$n
  project "$d" "$call"
  if configure "$d"; then fail "setupldr_add_installer($call) configured"; fi
  # CMake wraps the message's lines.
  tr '\n' ' ' <"$d/out.log" | tr -s ' ' | grep -qF -- "$message" ||
    { cat "$d/out.log"; fail "setupldr_add_installer($call): no '$message'"; }
done

# A value that only the build knows is judged there, by the tool.
d=$work/late
project "$d" 'inst PROGRAM program TITLE T OUTPUT o.exe EXECUTION_LEVEL $<IF:1,admin,asInvoker>'
configure "$d" || { cat "$d/out.log"; fail "a generator expression's value was judged at configure time"; }
if cmake --build "$d/build" >"$d/build.log" 2>&1; then fail "the build packed a bad level"; fi
grep -qF -- "--execution-level: 'admin' is not one of" "$d/build.log" ||
  { cat "$d/build.log"; fail "the build's error is not the tool's"; }
echo "setupldr_add_installer: rebuilds, options and errors as expected"
