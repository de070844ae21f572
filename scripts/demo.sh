#!/usr/bin/env bash
# The main job: builds the tool, the loader and a sample setup program, packs
# an installer, then runs it under 32-bit Wine to the end and shows what the
# setup program received. Where this machine's kernel runs no 32-bit code,
# the installer runs inside an emulated machine (scripts/guest/run.sh; the
# first time, making its Wine prefix takes a few minutes).
#
# The terminal gets one line for each long step with its time, then the
# result; everything else goes to build/demo/demo.log.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build
demo=$build/demo
. "$root/scripts/lib/wine.sh"

# Inside the emulated machine, or here: runs the installer and reports on
# lines that begin with "demo:".
run_installer() {
  local installer=$1
  # Not local: the exit trap needs it.
  work=$(mktemp -d /tmp/loader-demo.XXXXXX)
  trap 'wine_stop; rm -rf "$work"' EXIT
  # No display: the installer asks nothing, and a box would close at once.
  # Its one line is the prefix's making, the first time.
  if ! WINE_NO_DISPLAY=1 wine_start "$work" 32 >"$work/start.log" 2>&1; then
    sed 's/^/demo: /' "$work/start.log"
    echo "demo: Wine did not start"
    return 1
  fi
  sed 's/^/demo: /' "$work/start.log"
  # The setup program records its command line there. Wine takes the
  # temporary folder from its own user profile, not from Linux.
  export E2E_RECORD
  E2E_RECORD=$(winpath "$work/record")
  local before code
  before=$(find "$WINEPREFIX/drive_c" -iname 'LDQ*' 2>/dev/null | sort)
  set +e
  timeout 600 "$WINE" "$installer" /demo "un argument"
  code=$?
  set -e
  if [ -f "$work/record" ]; then
    echo "demo: the setup program was started with:"
    tr '\0' '\n' <"$work/record" | head -1 | sed 's/^/demo:   /'
  else
    echo "demo: the setup program did not run"
  fi
  echo "demo: the installer ended with exit code $code"
  local left
  left=$(comm -13 <(echo "$before") <(find "$WINEPREFIX/drive_c" -iname 'LDQ*' 2>/dev/null | sort))
  if [ -n "$left" ]; then
    echo "demo: left behind in the temporary folder: $left"
    return 1
  fi
  echo "demo: nothing left: the private folder and the setup program's copy are gone"
  [ -f "$work/record" ] && [ "$code" = 0 ]
}

if [ "${1:-}" = --run ]; then
  run_installer "$2"
  exit
fi

mkdir -p "$demo"
log=$demo/demo.log
: >"$log"
echo "demo: the full output of every step goes to $log"
began=$SECONDS

# One line for a step: what, then its time, or its failure with the end of
# the log.
step() {
  local what=$1 t0=$SECONDS
  shift
  printf 'demo: %s ... ' "$what"
  echo "== $what" >>"$log"
  if "$@" >>"$log" 2>&1; then
    echo "$((SECONDS - t0)) s"
  else
    echo "FAILED after $((SECONDS - t0)) s; the end of $log:"
    tail -n 25 "$log"
    exit 1
  fi
}

# A build folder that scripts/build.sh (or the tests) configured already is
# taken as it is; otherwise only what the demo needs is configured.
configure() {
  local dir=$1
  shift
  [ -f "$dir/CMakeCache.txt" ] || cmake -S "$root" -B "$dir" -G Ninja "$@"
}

build_all() {
  configure "$build/native" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLOADER_TESTS=OFF
  cmake --build "$build/native" -j "$(nproc)" --target sfxtool
  configure "$build/win-i686" -DCMAKE_BUILD_TYPE=MinSizeRel \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake"
  cmake --build "$build/win-i686" -j "$(nproc)" --target SetupLdr e2e_setupprog
}

tool=$build/native/sfxtool
stub=$build/win-i686/SetupLdr.exe
installer=$demo/ExempleSetup.exe

pack() {
  "$tool" pack --loader "$stub" --title "Produit d'exemple 1.0" --no-startup-prompt \
    -o "$installer" "$build/win-i686/tests/e2e/winhelpers/e2e_setupprog.exe"
  "$tool" info "$installer"
}

step "installing the packages the demo needs (scripts/install-deps.sh --demo)" \
  "$root/scripts/install-deps.sh" --demo
step "building sfxtool, the i686 stub and a sample setup program" build_all
echo "demo: the stub: $stub, $(stat -c %s "$stub") bytes"
step "packing the sample setup program into an installer" pack
echo "demo: the installer: $installer, $(stat -c %s "$installer") bytes"
set +e
verdict=$("$tool" verify "$installer" 2>&1)
status=$?
set -e
echo "$verdict" >>"$log"
echo "demo: sfxtool verify says (exit code $status):"
sed 's/^/demo:   /' <<<"$verdict" | head -n 4
[ "$status" = 0 ] || exit 1

if wine_runs_32bit; then where="here"; else where="in the emulated machine"; fi
echo "demo: running the installer under 32-bit Wine $where ..."
t0=$SECONDS
set +e
# The guest's own lines and Wine's go to the log; the report comes here.
wine32_run "$build" 1800 "$root/scripts/demo.sh" --run "$installer" 2>&1 | tr -d '\r' |
  tee -a "$log" | grep '^demo:'
status=${PIPESTATUS[0]}
set -e
echo "demo: the run took $((SECONDS - t0)) s, the whole demo $((SECONDS - began)) s"
if [ "$status" != 0 ]; then
  echo "demo: FAILED (status $status); the end of $log:"
  tail -n 25 "$log"
  exit 1
fi
