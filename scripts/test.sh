#!/usr/bin/env bash
# The test command: installs what is missing, builds, runs every test layer,
# and closes with a table of the layers' counts and times.
#
# Each layer's runner prints its counts as lines "N passed, N failed" or
# "N passed, N failed, N skipped" (one per part, e.g. per target); the table
# adds up a layer's lines. The unit layers' counts come from CTest's JUnit
# report. Each layer's whole output is also kept in build/test-logs/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$root/build

"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" "$out"

logs=$out/test-logs
rm -rf "$logs"
mkdir -p "$logs"
rows=()
failed=()

# The counts that a layer's output holds: "passed failed skipped".
counts_of_output() {
  tr -d '\r' <"$1" |
    sed -nE 's/^ *([0-9]+) passed, ([0-9]+) failed(, ([0-9]+) skipped)?$/\1 \2 \4/p' |
    awk '{ p += $1; f += $2; s += $3; n++ } END { if (n) print p, f, s + 0 }'
}

# The counts of CTest's JUnit report.
counts_of_junit() {
  [ -f "$1" ] || return 0
  python3 - "$1" <<'EOF'
import sys
import xml.etree.ElementTree as ET
passed = failed = skipped = 0
for case in ET.parse(sys.argv[1]).getroot().iter("testcase"):
    if case.find("failure") is not None or case.find("error") is not None:
        failed += 1
    elif case.find("skipped") is not None or case.get("status") in ("notrun", "disabled"):
        skipped += 1
    else:
        passed += 1
print(passed, failed, skipped)
EOF
}

# Runs one layer: its output to the terminal and to its log; a failure is
# noted and the next layer runs all the same.
layer() {
  local name=$1 t0=$SECONDS status counts
  shift
  echo "== $name"
  set +e
  "$@" 2>&1 | tee "$logs/$name.log"
  status=${PIPESTATUS[0]}
  set -e
  if [ -f "$logs/$name.xml" ]; then counts=$(counts_of_junit "$logs/$name.xml")
  else counts=$(counts_of_output "$logs/$name.log"); fi
  [ "$status" = 0 ] || failed+=("$name")
  rows+=("$name ${counts:-- - -} $((SECONDS - t0)) $status")
}

unit() {
  ctest --test-dir "$out/native" --output-on-failure -j "$(nproc)" \
    --output-junit "$logs/unit.xml"
}

asan() {
  cmake -S "$root" -B "$out/asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DLOADER_SANITIZE=ON >/dev/null &&
    cmake --build "$out/asan" -j "$(nproc)" &&
    ASAN_OPTIONS=detect_leaks=1 ctest --test-dir "$out/asan" --output-on-failure -j "$(nproc)" \
      --output-junit "$logs/asan.xml"
}

layer unit unit
layer asan asan
for runner in "$root"/tests/*/run.sh; do
  [ -f "$runner" ] || continue
  name=$(basename "$(dirname "$runner")")
  layer "$name" bash "$runner" "$out"
done

echo
printf '%-8s %8s %8s %8s %9s  %s\n' layer passed failed skipped time result
for row in "${rows[@]}"; do
  read -r name p f s t status <<<"$row"
  if [ "$status" = 0 ]; then result=ok; else result="FAILED (exit $status)"; fi
  printf '%-8s %8s %8s %8s %7s s  %s\n' "$name" "$p" "$f" "$s" "$t" "$result"
done
echo "(unit: GoogleTest cases, asan: the same under the sanitizers; e2e: cases on both targets;"
 echo " fuzz: targets; format: source files; stub: check scripts; repro, package: steps. Logs: $logs)"
if ((${#failed[@]})); then
  echo "FAILED layers: ${failed[*]}"
  exit 1
fi
echo "all test layers passed"
