#!/usr/bin/env bash
# End-to-end layer: the real loader under Wine on a private X display, on two
# targets: the shipped i686 stub under 32-bit Wine (on this machine when its
# kernel executes 32-bit code, else inside the emulated machine of
# scripts/guest/run.sh), and its 64-bit twin (same sources) under wine64.
# Usage: tests/e2e/run.sh <buildroot> [case words]   (after scripts/build.sh)
#   Case words pick cases by a word of their name. E2E_TARGETS="i686" (or
#   "x86_64") runs one target only. E2E_KEEP=1 keeps the scratch folders
#   (relay traces, installers); the emulated machine's go to
#   <buildroot>/guest/io/kept.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
. "$root/scripts/lib/wine.sh"

inside=
if [ "${1:-}" = --inside ]; then inside=1; shift; fi
build=$(cd "${1:?usage: run.sh <buildroot> [case words]}" && pwd)
shift

# One target on this machine: Wine, then the cases (in a subshell, whose
# exit stops what it started).
run_target() (
  arch=$1 bits=$2 prefix=${3:-}
  shift 3
  work=$(mktemp -d /tmp/loader-e2e.XXXXXX)
  # shellcheck disable=SC2064
  trap "finish_target '$work'" EXIT
  started=$SECONDS
  wine_start "$work" "$bits" "$prefix" || return 1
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
    if [ -n "$inside" ]; then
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
  # The job of the emulated machine: its prefix lives on the disk image.
  export E2E_EMULATED=1
  run_target i686 32 /tmp/disk/prefix-win32 "$@"
  exit
fi

targets=${E2E_TARGETS:-x86_64 i686}
failed=()
for arch in $targets; do
  case $arch in
    x86_64)
      echo "e2e: x86_64: the 64-bit twin under wine64 on this machine"
      run_target x86_64 64 "" "$@" || failed+=(x86_64) ;;
    i686)
      if wine_runs_32bit; then
        echo "e2e: i686: the shipped stub under 32-bit Wine on this machine"
        run_target i686 32 "" "$@" || failed+=(i686)
      else
        echo "e2e: i686: this kernel runs no 32-bit code; the shipped stub under 32-bit Wine in an emulated machine"
        job=$(mktemp /tmp/loader-e2e-job.XXXXXX)
        printf 'cd %q && exec bash tests/e2e/run.sh --inside %q' "$root" "$build" >"$job"
        printf ' %q' "$@" >>"$job"
        echo >>"$job"
        for name in E2E_KEEP E2E_MUTATIONS E2E_SEED; do
          [ -z "${!name:-}" ] || sed -i "1i export $name=$(printf %q "${!name}")" "$job"
        done
        bash "$root/scripts/guest/run.sh" "$job" "$build/guest" "${E2E_GUEST_TIMEOUT:-2400}" ||
          failed+=(i686)
        rm -f "$job"
      fi ;;
    *) echo "e2e: unknown target $arch"; failed+=("$arch") ;;
  esac
done
if ((${#failed[@]})); then
  echo "e2e: FAILED on ${failed[*]}"
  exit 1
fi
