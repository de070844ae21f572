#!/usr/bin/env bash
# Runs a job script inside an emulated x86-64 machine that executes 32-bit
# code, for hosts whose kernel cannot. The machine boots Debian's kernel
# (scripts/guest/kernel.sh) with this host's root file system shared
# read-only, so every installed package and every built file is there
# unchanged; a disk image keeps what must outlive one boot (the Wine prefix).
#
# Usage: scripts/guest/run.sh [--share <dir>]... <job.sh> <state-dir> [time-out in s]
#   The job runs as root with bash; /tmp/io is the exchange folder (the
#   host's <state-dir>/io), /tmp/disk the disk image <state-dir>/disk.img.
#   The machine has its own /tmp, /run and /var: a --share folder that lies
#   under one of them (a checkout or a build folder in /tmp, say) is shared
#   read-only at the same path. The job's output is this script's output;
#   its exit status is this script's. A machine that does not boot or a job
#   past the time-out fails.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
shares=()
while [ "${1:-}" = --share ]; do
  shares+=("$(cd "${2:?--share needs a folder}" && pwd -P)")
  shift 2
done
job=${1:?usage: run.sh [--share <dir>]... <job.sh> <state-dir> [time-out]}
state=${2:?usage: run.sh [--share <dir>]... <job.sh> <state-dir> [time-out]}
limit=${3:-2400}
mkdir -p "$state"
state=$(cd "$state" && pwd)

command -v qemu-system-x86_64 >/dev/null ||
  { echo "guest: no qemu-system-x86_64 (package qemu-system-x86): cannot run 32-bit code here"; exit 1; }
kernel_dir=/var/cache/setupldr/kernel
[ -f "$kernel_dir/ready" ] ||
  { echo "guest: no kernel in $kernel_dir (scripts/guest/kernel.sh, run by scripts/install-deps.sh)"; exit 1; }
kernel=$kernel_dir/vmlinuz
version=$(cat "$kernel_dir/version")

# The initial RAM disk: busybox, the modules for virtio, 9p and ext4, init.
initrd=$state/initrd-$version.cpio
if [ ! -f "$initrd" ] || [ "$here/init" -nt "$initrd" ] || [ "$kernel" -nt "$initrd" ]; then
  tree=$(mktemp -d)
  mkdir -p "$tree/bin" "$tree/modules" "$tree/proc" "$tree/sys" "$tree/dev"
  cp /bin/busybox "$tree/bin/busybox"
  install -m 755 "$here/init" "$tree/init"
  for m in virtio_pci 9pnet_virtio 9p virtio_blk ext4; do
    modprobe -d "$kernel_dir" -S "$version" --show-depends "$m" | awk '$1 == "insmod" { print $2 }'
  done | awk '!seen[$0]++' | while read -r ko; do
    case $ko in
      *.ko) cp "$ko" "$tree/modules/" ;;
      *.ko.xz) xz -dc "$ko" >"$tree/modules/$(basename "${ko%.xz}")" ;;
      *) echo "guest: module $ko not understood"; exit 1 ;;
    esac
    basename "${ko%.xz}" >>"$tree/modules/order"
  done
  (cd "$tree" && find . | cpio -o -H newc --quiet) >"$initrd.new"
  mv "$initrd.new" "$initrd"
  rm -rf "$tree"
fi

# The disk image: made once, kept between runs. One machine at a time.
disk=$state/disk.img
exec 9>"$state/lock"
flock -w "$limit" 9 || { echo "guest: $state is in use"; exit 1; }
if [ ! -f "$disk" ]; then
  truncate -s 6G "$disk.new"
  mkfs.ext4 -q -F -E lazy_itable_init=0,lazy_journal_init=0 "$disk.new"
  mv "$disk.new" "$disk"
fi

io=$state/io
rm -rf "$io"
mkdir -p "$io"
cp "$job" "$io/job.sh"

# The shared folders that the machine's own /tmp, /run and /var would hide,
# each once (one inside another comes with it); the machine mounts them
# from the list in the exchange folder.
share_args=()
: >"$io/shares"
n=0
mapfile -t unique < <(printf '%s\n' "${shares[@]}" | sort -u)
for dir in "${unique[@]}"; do
  [ -n "$dir" ] || continue
  case $dir/ in /tmp/*|/run/*|/var/*) ;; *) continue ;; esac
  covered=
  for other in "${shares[@]}"; do
    [ "$other" != "$dir" ] && case $dir/ in "$other"/*) covered=1 ;; esac
  done
  [ -z "$covered" ] || continue
  n=$((n + 1))
  # QEMU's options take a comma doubled.
  share_args+=(-fsdev "local,id=share$n,path=${dir//,/,,},readonly=on,security_model=none,multidevs=remap"
               -device "virtio-9p-pci,fsdev=share$n,mount_tag=share$n")
  echo "share$n $dir" >>"$io/shares"
done

# Nehalem without SMAP (TCG then returns to 32-bit user code correctly),
# and the fastest model for Wine here.
qemu_pid=
stop() {
  if [ -n "$qemu_pid" ]; then kill "$qemu_pid" 2>/dev/null || true; wait "$qemu_pid" 2>/dev/null || true; fi
}
trap stop EXIT
trap 'exit 130' INT TERM
booted=$SECONDS
# The time-out covers boot, job and power-off.
timeout -k 10 "$limit" qemu-system-x86_64 -M pc -accel tcg,thread=multi -cpu Nehalem -smp 2 -m 3072 \
  -display none -monitor none -nic none -no-reboot -serial stdio \
  -kernel "$kernel" -initrd "$initrd" \
  -append "console=ttyS0 quiet loglevel=3 panic=-1 rdinit=/init" \
  -fsdev local,id=root,path=/,readonly=on,security_model=none,multidevs=remap \
  -device virtio-9p-pci,fsdev=root,mount_tag=root \
  -fsdev local,id=io,path="$io",security_model=none \
  -device virtio-9p-pci,fsdev=io,mount_tag=io \
  "${share_args[@]}" \
  -drive file="$disk",format=raw,if=virtio,cache=unsafe \
  </dev/null 9>&- &
qemu_pid=$!
wait "$qemu_pid" || true
qemu_pid=
if [ ! -f "$io/status" ]; then
  echo "guest: the emulated machine stopped without finishing its job (after $((SECONDS - booted)) s; time-out $limit s)"
  exit 1
fi
status=$(cat "$io/status")
echo "guest: job ended with status $status after $((SECONDS - booted)) s"
exit "$status"
