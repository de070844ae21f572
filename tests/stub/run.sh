#!/usr/bin/env bash
# Static checks of the built stub (format, imports, icon, size).
set -euo pipefail
out=${1:?build root}
here=$(cd "$(dirname "$0")" && pwd)
# Python helpers that more than one layer uses.
export PYTHONPATH=$here/../pylib
python3 "$here/check_stub.py" "$out/win-i686/SetupLdr.exe"
# Debian's pefile, installed for the system's own Python.
/usr/bin/python3 "$here/check_identity.py" "$out"
/usr/bin/python3 "$here/check_image.py" "$out"
