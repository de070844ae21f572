# Wine for the scripts that run Windows programs (the end-to-end layer, the
# main job, the benchmark). Source it, then:
#   wine32_run <build-root> <time-out> <script> [args]
#                                                where 32-bit Wine runs: here
#                                                or in the emulated machine
#   wine_start <scratch-dir> <32|64> [prefix]   display, prefix, server;
#                                                exports WINE (the binary of
#                                                that width) for every caller,
#                                                Python included
#   "$WINE" prog.exe args...                     run a program
#   winpath <unix path>                          the path as Wine sees it
#   wine_relay <call;call...>                    what Wine's relay trace
#                                                holds, from now on
#   wine_stop                                    stop what wine_start started
# wine_start creates the prefix when it is missing or was made by another
# Wine or with other settings, so a prefix kept on disk is reused. The relay
# list is not one of those settings: each run sets its own.

WINE_DIR=/usr/lib/wine
_wine_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
# The 32-bit prefix inside the emulated machine: on its disk image, so that
# it outlives the boot.
GUEST_PREFIX=/tmp/disk/prefix-win32

# True when this kernel executes 32-bit x86 code, so 32-bit Wine runs here;
# false on machines that must emulate it (scripts/guest/run.sh), and where
# WINE32_EMULATED=1 asks for the emulated machine all the same.
wine_runs_32bit() {
  [ "${WINE32_EMULATED:-}" != 1 ] && "$WINE_DIR/wine" --version >/dev/null 2>&1
}

# Runs `bash <script> [args]` where 32-bit Wine runs: here when this kernel
# executes 32-bit code, else as the job of the emulated machine
# (scripts/guest/run.sh; its state in <build-root>/guest, or in WINE32_STATE
# for a second machine beside the first), which sees the checkout,
# <build-root> and the folders in WINE32_SHARE at their paths here and gets
# the variables named in WINE32_PASS. Says which it is on stderr.
# There, the job's stdout and stderr both come out on stdout.
wine32_run() {
  local build=$1 limit=$2
  shift 2
  if wine_runs_32bit; then
    echo "wine: 32-bit Wine runs on this machine" >&2
    bash "$@"
    return
  fi
  echo "wine: this kernel runs no 32-bit code; 32-bit Wine runs in an emulated machine" >&2
  local job name status=0 share=(--share "$_wine_root" --share "$build")
  for name in ${WINE32_SHARE:-}; do share+=(--share "$name"); done
  job=$(mktemp /tmp/loader-job.XXXXXX)
  {
    for name in ${WINE32_PASS:-}; do
      [ -z "${!name+set}" ] || printf 'export %s=%q\n' "$name" "${!name}"
    done
    printf 'exec bash'
    printf ' %q' "$@"
    echo
  } >"$job"
  bash "$_wine_root/scripts/guest/run.sh" "${share[@]}" "$job" "${WINE32_STATE:-$build/guest}" "$limit" ||
    status=$?
  rm -f "$job"
  return "$status"
}

# Wine maps the Unix root to drive Z:.
winpath() { sed 's#/#\\#g' <<<"Z:$1"; }

_wine_xvfb_pid=
_wine_server_pid=

wine_start() {
  local scratch=$1 bits=$2 prefix=${3:-}
  if [ -z "$prefix" ] && [ "$bits" = 32 ] && [ -n "${GUEST:-}" ]; then prefix=$GUEST_PREFIX; fi
  export WINEPREFIX=${prefix:-$scratch/prefix}
  # The 64-bit server serves 32-bit programs too.
  export WINESERVER=$WINE_DIR/wineserver64
  # Quiet; no Mono or Gecko set-up at boot; a crash ends the program with its
  # exception code instead of opening the debugger's dialog.
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
  if [ "$bits" = 32 ]; then
    export WINE=$WINE_DIR/wine WINEARCH=win32
  else
    export WINE=$WINE_DIR/wine64 WINEARCH=win64
  fi
  mkdir -p "$scratch"
  wine_start_display "$scratch" || return 1
  wine_make_prefix "$scratch" || return 1
  # One server for the whole run: each program start then skips its start-up.
  "$WINESERVER" -f -p >"$scratch/wineserver.log" 2>&1 &
  _wine_server_pid=$!
}

# WINE_NO_DISPLAY=1: no X display, so a box returns 0 at once.
wine_start_display() {
  local scratch=$1
  unset DISPLAY
  [ "${WINE_NO_DISPLAY:-}" != 1 ] || return 0
  # Xvfb picks a free display and writes its number to fd 3.
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$scratch/display" \
    >"$scratch/xvfb.log" 2>&1 &
  _wine_xvfb_pid=$!
  local i
  for i in $(seq 300); do
    grep -q '^[0-9]' "$scratch/display" 2>/dev/null && break
    kill -0 "$_wine_xvfb_pid" 2>/dev/null || { cat "$scratch/xvfb.log"; echo "Xvfb did not start"; return 1; }
    sleep 0.1
  done
  grep -q '^[0-9]' "$scratch/display" || { echo "Xvfb gave no display"; return 1; }
  export DISPLAY=:$(head -n1 "$scratch/display")
}

# Makes the prefix unless it exists and was made by this Wine with these
# settings.
wine_make_prefix() {
  local scratch=$1

  # Boxes close at once without a window manager (Managed=N).
  local settings=$scratch/settings.reg
  cat >"$settings" <<'REG'
REGEDIT4

[HKEY_CURRENT_USER\Software\Wine\X11 Driver]
"Managed"="N"

[HKEY_CURRENT_USER\Software\Wine\WineDbg]
"ShowCrashDialog"=dword:00000000
REG
  local stamp
  stamp="$("$WINE" --version) $WINEARCH $(md5sum <"$settings" | cut -c1-32)"
  if [ "$(cat "$WINEPREFIX/.made-by" 2>/dev/null)" != "$stamp" ]; then
    rm -rf "$WINEPREFIX"
  fi

  if [ ! -f "$WINEPREFIX/.made-by" ]; then
    local began=$SECONDS
    mkdir -p "$WINEPREFIX"
    timeout 1200 "$WINE" wineboot -i >"$scratch/wineboot.log" 2>&1 ||
      { tail -20 "$scratch/wineboot.log"; echo "wineboot failed"; return 1; }
    "$WINE" regedit /S "$(winpath "$settings")"
    # The server writes the registry out when it ends by itself.
    "$WINESERVER" -w
    echo "$stamp" >"$WINEPREFIX/.made-by"
    echo "wine: prefix made in $((SECONDS - began)) s ($WINEARCH)"
  fi
}

# Each process reads the list when it starts. A full trace is far too slow
# (minutes for one box in the emulated machine), so a run names the calls it
# looks at.
wine_relay() {
  "$WINE" reg add 'HKCU\Software\Wine\Debug' /v RelayInclude /t REG_SZ /d "$1" /f \
    >/dev/null 2>&1
}

wine_stop() {
  if [ -n "$_wine_server_pid" ]; then
    "$WINESERVER" -k 2>/dev/null || true
    wait "$_wine_server_pid" 2>/dev/null || true
    _wine_server_pid=
  fi
  if [ -n "$_wine_xvfb_pid" ]; then
    kill "$_wine_xvfb_pid" 2>/dev/null || true
    wait "$_wine_xvfb_pid" 2>/dev/null || true
    _wine_xvfb_pid=
  fi
}
