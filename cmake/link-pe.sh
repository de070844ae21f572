#!/bin/sh
# Links a PE image whose header time stamp is SOURCE_DATE_EPOCH (which the
# linker reads itself), or zero when the environment does not set it, so
# that a build can be repeated byte for byte. Usage: link-pe.sh <link command>
if [ -n "${SOURCE_DATE_EPOCH:-}" ]; then exec "$@"; fi
exec "$@" -Wl,--no-insert-timestamp
