#!/usr/bin/env bash
# End-to-end layer: the real loader under Wine on a private X display, on two
# targets: the shipped i686 stub under 32-bit Wine (on this machine when its
# kernel executes 32-bit code, else inside the emulated machine of
# scripts/guest/run.sh), and its 64-bit twin (same sources) under wine64.
# Usage: tests/e2e/run.sh <buildroot> [case words]   (after scripts/build.sh)
#   Case words pick cases by a word of their name. E2E_TARGETS="i686" (or
#   "x86_64") runs one target only. E2E_KEEP=1 keeps the scratch folders
#   (relay traces, installers); the emulated machine's go to
#   <buildroot>/guest/io/kept. E2E_FINDINGS=<folder> keeps each damaged
#   installer that broke a rule there, with an account of the run.
#   E2E_MUTATION_LANE="j/k": this run takes the j-th of k shares of the
#   damaged installers (runs side by side); WINE32_STATE: the emulated
#   machine's state folder, for a second machine on the same build root.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
. "$root/scripts/lib/wine.sh"
# Python helpers that more than one layer uses.
export PYTHONPATH=$root/tests/pylib
# The calls that the cases read from Wine's relay trace (harness/relay.py).
relay_calls="user32.MessageBoxA;user32.DispatchMessageA;kernel32.Sleep"
relay_calls+=";kernel32.SetDefaultDllDirectories;kernel32.SetDllDirectoryA"
relay_calls+=";advapi32.RegisterEventSourceA;advapi32.ReportEventA;kernel32.MoveFileExA"
relay_calls+=";kernel32.MoveFileExW"

inside=
if [ "${1:-}" = --inside ]; then inside=1; shift; fi
build=$(cd "${1:?usage: run.sh <buildroot> [case words]}" && pwd)
shift

# One target on this machine: Wine, then the cases (in a subshell, whose
# exit stops what it started).
run_target() (
  arch=$1 bits=$2
  shift 2
  work=$(mktemp -d /tmp/loader-e2e.XXXXXX)
  # shellcheck disable=SC2064
  trap "finish_target '$work'" EXIT
  started=$SECONDS
  wine_start "$work" "$bits" || return 1
  wine_relay "$relay_calls"
  echo "e2e: $arch: display $DISPLAY, Wine ready in $((SECONDS - started)) s"
  /usr/bin/python3 "$here/driver.py" --arch "$arch" --build "$build" --work "$work" "$@"
)

finish_target() {
  local work=$1
  wine_stop
  # A file system a case mounted and could not unmount itself.
  awk -v w="$work/" 'index($2, w) == 1 { print $2 }' /proc/mounts 2>/dev/null |
    while read -r mounted; do umount "$mounted" || true; done
  if [ -n "${E2E_KEEP:-}" ]; then
    if [ -n "${GUEST:-}" ]; then
      mkdir -p /tmp/io/kept && cp -a "$work/." /tmp/io/kept/ 2>/dev/null || true
      rm -rf "$work"
    else
      echo "e2e: kept $work"
    fi
  else
    rm -rf "$work"
  fi
}

if [ -n "$inside" ]; then
  # The i686 target, here or as the job of the emulated machine.
  [ -z "${GUEST:-}" ] || export E2E_EMULATED=1
  # The emulated machine writes to the host through its exchange folder only.
  if [ -n "${GUEST:-}" ] && [ -n "${E2E_FINDINGS:-}" ]; then export E2E_FINDINGS=/tmp/io/findings; fi
  run_target i686 32 "$@"
  exit
fi

targets=${E2E_TARGETS:-x86_64 i686}
failed=()
for arch in $targets; do
  case $arch in
    x86_64)
      echo "e2e: x86_64: the 64-bit twin under wine64 on this machine"
      run_target x86_64 64 "$@" || failed+=(x86_64) ;;
    i686)
      echo "e2e: i686: the shipped stub under 32-bit Wine"
      WINE32_PASS="E2E_KEEP E2E_MUTATIONS E2E_FOLDER_MUTATIONS E2E_MUTATION_LANE E2E_SEED \
E2E_FINDINGS E2E_MUTATIONS_UNTIL" \
        wine32_run "$build" "${E2E_GUEST_TIMEOUT:-2400}" "$here/run.sh" --inside "$build" "$@" ||
        failed+=(i686)
      state=${WINE32_STATE:-$build/guest}
      if [ -n "${E2E_FINDINGS:-}" ] && [ -d "$state/io/findings" ]; then
        mkdir -p "$E2E_FINDINGS" && cp -a "$state/io/findings/." "$E2E_FINDINGS/"
      fi ;;
    *) echo "e2e: unknown target $arch"; failed+=("$arch") ;;
  esac
done
if ((${#failed[@]})); then
  echo "e2e: FAILED on ${failed[*]}"
  exit 1
fi
