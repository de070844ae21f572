#!/usr/bin/env bash
# The test command: installs what is missing, builds, runs every test layer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$root/build

"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" "$out"

echo "== unit tests"
ctest --test-dir "$out/native" --output-on-failure -j "$(nproc)"

echo "== unit tests under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S "$root" -B "$out/asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DLOADER_SANITIZE=ON >/dev/null
cmake --build "$out/asan" -j "$(nproc)"
ASAN_OPTIONS=detect_leaks=1 ctest --test-dir "$out/asan" --output-on-failure -j "$(nproc)"

# Every layer runs even when one before it failed; the run fails at the end.
failed=()
for layer in "$root"/tests/*/run.sh; do
  [ -f "$layer" ] || continue
  name=$(basename "$(dirname "$layer")")
  echo "== $name"
  bash "$layer" "$out" || failed+=("$name")
done
if ((${#failed[@]})); then
  echo "FAILED layers: ${failed[*]}"
  exit 1
fi
echo "all test layers passed"
