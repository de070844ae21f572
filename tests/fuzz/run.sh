#!/usr/bin/env bash
# The fuzz layer: builds the libFuzzer targets with clang under ASan and
# UBSan, replays the crash inputs kept in regressions/, then fuzzes each
# target for a short time (FUZZ_SECONDS, default 30) from seed corpora that
# the installer writer makes and the corpus kept in corpus/ (minimised by
# scripts/soak.sh). Two targets run at a time. Any crash, broken
# invariant, leak or hang fails the layer; the input is kept under
# <build>/fuzz/run/ and its base64 is in the log.
# Usage: tests/fuzz/run.sh <build-root>
set -euo pipefail
out=${1:?build root}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$out/fuzz
seconds=${FUZZ_SECONDS:-30}
targets=(loader block inflate cmdline resources folder faults)
declare -A maxlen=([loader]=8192 [faults]=8192 [block]=4096 [inflate]=4096 [cmdline]=8192
                   [resources]=16384 [folder]=8192)

CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLOADER_FUZZ=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target fuzz

work=$build/run
rm -rf "$work"
mkdir -p "$work"
"$build/tests/fuzz/fuzz_seeds" "$work/seeds"

# Every libFuzzer flag shared by the targets.
common=(-dict="$here/fuzz.dict" -timeout=10 -rss_limit_mb=4096 -print_final_stats=1)

fuzz_one() {
  local t=$1 bin=$build/tests/fuzz/fuzz_$1
  local log=$work/$t.log corpus=$work/corpus/$t
  mkdir -p "$corpus"
  local regress=() kept=()
  # The corpus that scripts/soak.sh keeps in the tree, replayed and fuzzed on.
  [ ! -d "$here/corpus/$t" ] || kept=("$here/corpus/$t")
  if compgen -G "$here/regressions/$t/*" >/dev/null; then
    regress=("$here"/regressions/"$t"/*)
    "$bin" "${common[@]}" "${regress[@]}" >"$log" 2>&1 || return 1
  fi
  "$bin" "${common[@]}" -max_len="${maxlen[$t]}" -max_total_time="$seconds" \
    -artifact_prefix="$work/$t-" "$corpus" "$work/seeds/$t" "${kept[@]}" >>"$log" 2>&1
}

report() {
  local t=$1 rc=$2 log=$work/$t.log
  if [ "$rc" -ne 0 ]; then
    echo "fuzz_$t: FAILED (exit $rc)"
    grep -E "Running:|invariant broken|ERROR:|SUMMARY|runtime error|Base64|Test unit written" "$log" |
      tail -n 20
    tail -n 5 "$log"
    return 1
  fi
  local runs cov
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  cov=$(grep -E "DONE|INITED" "$log" | tail -n 1 | grep -oE "cov: [0-9]+ ft: [0-9]+ corp: [0-9/]+[a-zA-Z]*")
  local kept
  kept=$(find "$here/regressions/$t" -type f 2>/dev/null | wc -l)
  echo "fuzz_$t: ${runs:-0} runs in ${seconds}s, $cov; $kept kept crash inputs replayed"
}

failed=0
passed=0
for ((i = 0; i < ${#targets[@]}; i += 2)); do
  pids=()
  for t in "${targets[@]:i:2}"; do
    fuzz_one "$t" &
    pids+=("$!")
  done
  j=0
  for t in "${targets[@]:i:2}"; do
    rc=0
    wait "${pids[$j]}" || rc=$?
    j=$((j + 1))
    if report "$t" "$rc"; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
  done
done
echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
