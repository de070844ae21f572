#!/usr/bin/env bash
# End-to-end layer: runs the real loader under Wine on a private X display.
# Usage: tests/e2e/run.sh <buildroot>   (after scripts/build.sh <buildroot>)
# Extra arguments pick cases by a word of their name. E2E_KEEP=1 keeps the
# scratch folder (relay traces, installers) for a look afterwards.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: run.sh <buildroot> [case words]}" && pwd)
shift

work=$(mktemp -d /tmp/loader-e2e.XXXXXX)
xvfb_pid=
server_pid=
export WINEPREFIX=$work/prefix
export WINESERVER=/usr/lib/wine/wineserver64
# Quiet Wine; no Mono or Gecko set-up at boot; a crash ends the program with
# its exception code instead of opening the debugger's dialog.
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"

stop() {
  if [ -n "$server_pid" ]; then
    "$WINESERVER" -k 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  # A file system a case mounted and could not unmount itself.
  awk -v w="$work/" 'index($2, w) == 1 { print $2 }' /proc/mounts 2>/dev/null |
    while read -r mounted; do umount "$mounted" || true; done
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  if [ -n "${E2E_KEEP:-}" ]; then echo "e2e: kept $work"; else rm -rf "$work"; fi
}
trap stop EXIT

started=$SECONDS

# Xvfb picks a free display and writes its number to fd 3.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
  grep -q '^[0-9]' "$work/display" 2>/dev/null && break
  kill -0 "$xvfb_pid" 2>/dev/null || { cat "$work/xvfb.log"; echo "Xvfb did not start"; exit 1; }
  sleep 0.1
done
export DISPLAY=:$(head -n1 "$work/display")

# One private prefix for the run, served by one server that lives as long.
mkdir -p "$WINEPREFIX"
"$WINESERVER" -f -p >"$work/wineserver.log" 2>&1 &
server_pid=$!
timeout 180 /usr/lib/wine/wine64 wineboot -i >"$work/wineboot.log" 2>&1 ||
  { tail -20 "$work/wineboot.log"; echo "wineboot failed"; exit 1; }
# Boxes close at once without a window manager (Managed=N); the relay trace
# holds only the calls the cases look at.
cat >"$work/settings.reg" <<'EOF'
REGEDIT4

[HKEY_CURRENT_USER\Software\Wine\X11 Driver]
"Managed"="N"

[HKEY_CURRENT_USER\Software\Wine\Debug]
"RelayInclude"="user32.MessageBoxA;user32.DispatchMessageA;kernel32.Sleep;kernel32.SetDefaultDllDirectories;kernel32.SetDllDirectoryA"

[HKEY_CURRENT_USER\Software\Wine\WineDbg]
"ShowCrashDialog"=dword:00000000
EOF
/usr/lib/wine/wine64 regedit /S "$(sed 's#/#\\#g' <<<"Z:$work/settings.reg")"
echo "e2e: display $DISPLAY, Wine prefix ready in $((SECONDS - started)) s"

/usr/bin/python3 "$here/driver.py" --build "$build" --work "$work" "$@"
