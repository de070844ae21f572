#!/usr/bin/env bash
# The main job: builds the loader and a sample installer around a sample
# setup program, then runs the installer under Wine to the end and shows
# what the setup program received.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build
demo=$build/demo

"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" "$build"
mkdir -p "$demo"
tool=$build/native/sfxtool
helpers=tests/e2e/winhelpers

# The shipped installer: the 32-bit stub around the sample setup program.
"$tool" pack --loader "$build/win-i686/SetupLdr.exe" --title "Produit d'exemple 1.0" \
  --no-startup-prompt -o "$demo/ExempleSetup.exe" "$build/win-i686/$helpers/e2e_setupprog.exe"
"$tool" verify "$demo/ExempleSetup.exe"
"$tool" info "$demo/ExempleSetup.exe"

# Run it under Wine. 32-bit Windows programs need a machine that executes
# 32-bit code; elsewhere the 64-bit twin of the stub (same sources) runs.
if /usr/lib/wine/wine --version >/dev/null 2>&1; then
  wine=/usr/lib/wine/wine
  installer=$demo/ExempleSetup.exe
else
  echo "demo: this machine cannot run 32-bit code; running the 64-bit twin of the stub"
  wine=/usr/lib/wine/wine64
  installer=$demo/ExempleSetup64.exe
  "$tool" pack --loader "$build/win-x86_64/SetupLdr.exe" --title "Produit d'exemple 1.0" \
    --no-startup-prompt -o "$installer" "$build/win-x86_64/$helpers/e2e_setupprog.exe"
fi

work=$(mktemp -d /tmp/loader-demo.XXXXXX)
trap 'WINEPREFIX=$work/prefix /usr/lib/wine/wineserver -k 2>/dev/null || true; rm -rf "$work"' EXIT
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
timeout 180 "$wine" wineboot -i >/dev/null 2>&1
winpath() { sed 's#/#\\#g' <<<"Z:$1"; }

# Wine takes the temporary folder from its own user profile, not from the
# Linux environment.
export E2E_RECORD=$(winpath "$work/record")
set +e
timeout 300 "$wine" "$installer" /demo "un argument"
code=$?
set -e
echo "demo: the installer ended with exit code $code"
if [ -f "$work/record" ]; then
  echo "demo: the setup program was started with:"
  tr '\0' '\n' <"$work/record" | head -1 | sed 's/^/  /'
else
  echo "demo: the setup program did not run"; exit 1
fi
left=$(find "$WINEPREFIX/drive_c" -iname 'LDQ*.tmp' 2>/dev/null)
[ -z "$left" ] || { echo "demo: temporary files left behind: $left"; exit 1; }
echo "demo: the temporary copy of the setup program is gone; installer at $demo/ExempleSetup.exe"
