#!/usr/bin/env bash
# Debian's kernel for the emulated machine (scripts/guest/run.sh), unpacked
# into a folder of its own rather than installed: installing it would also
# build an initial RAM disk that the machine never uses (about a minute) and
# bring in initramfs-tools. apt checks the package against the archive's
# signed index; depmod then writes the module index that the package's own
# set-up would. Run as root; does nothing when the folder is ready.
set -euo pipefail
dir=/var/cache/setupldr/kernel
[ -f "$dir/ready" ] && exit 0

# The kernel package that Debian's current kernel metapackage names.
kernel_package() {
  apt-cache depends linux-image-amd64 2>/dev/null |
    awk '$1 == "Depends:" && $2 ~ /^linux-image-[0-9]/ { print $2; exit }'
}
package=$(kernel_package)
# A machine whose package lists were never fetched.
[ -n "$package" ] || { apt-get update -q >/dev/null && package=$(kernel_package); }
[ -n "$package" ] || { echo "kernel: no kernel package behind linux-image-amd64" >&2; exit 1; }
version=${package#linux-image-}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
(cd "$scratch" && apt-get download -q "$package" 2>&1 | grep -v unsandboxed || true)
deb=$(ls "$scratch"/*.deb 2>/dev/null | head -n 1)
[ -n "$deb" ] || { echo "kernel: could not download $package" >&2; exit 1; }
rm -rf "$dir.new"
mkdir -p "$dir.new"
dpkg-deb -x "$deb" "$dir.new"
depmod -b "$dir.new" "$version"
mv "$dir.new/boot/vmlinuz-$version" "$dir.new/vmlinuz"
echo "$version" >"$dir.new/version"
touch "$dir.new/ready"
rm -rf "$dir"
mv "$dir.new" "$dir"
echo "kernel: $package unpacked in $dir"
