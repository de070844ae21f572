#!/usr/bin/env bash
# The main job: builds the loader and a sample installer around a sample
# setup program, then runs the installer under 32-bit Wine to the end and
# shows what the setup program received. Where this machine's kernel runs no
# 32-bit code, the installer runs inside an emulated machine
# (scripts/guest/run.sh; the first time, making its Wine prefix takes a few
# minutes).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build
demo=$build/demo
. "$root/scripts/lib/wine.sh"

# Inside the emulated machine, or here: runs the installer and reports.
run_installer() {
  local installer=$1
  # Not local: the exit trap needs it.
  work=$(mktemp -d /tmp/loader-demo.XXXXXX)
  trap 'wine_stop; rm -rf "$work"' EXIT
  wine_start "$work" 32 >/dev/null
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
  echo "demo: the installer ended with exit code $code"
  if [ -f "$work/record" ]; then
    echo "demo: the setup program was started with:"
    tr '\0' '\n' <"$work/record" | head -1 | sed 's/^/  /'
  else
    echo "demo: the setup program did not run"; return 1
  fi
  local left
  left=$(comm -13 <(echo "$before") <(find "$WINEPREFIX/drive_c" -iname 'LDQ*' 2>/dev/null | sort))
  [ -z "$left" ] || { echo "demo: temporary files left behind: $left"; return 1; }
  echo "demo: the temporary copy of the setup program is gone"
}

if [ "${1:-}" = --run ]; then
  run_installer "$2"
  exit
fi

"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" "$build"
mkdir -p "$demo"
tool=$build/native/sfxtool

# The shipped installer: the 32-bit stub around the sample setup program.
installer=$demo/ExempleSetup.exe
"$tool" pack --loader "$build/win-i686/SetupLdr.exe" --title "Produit d'exemple 1.0" \
  --no-startup-prompt -o "$installer" "$build/win-i686/tests/e2e/winhelpers/e2e_setupprog.exe"
"$tool" verify "$installer"
"$tool" info "$installer"

echo "demo: running $installer under 32-bit Wine"
wine32_run "$build" 1800 "$root/scripts/demo.sh" --run "$installer"
echo "demo: installer at $installer"
