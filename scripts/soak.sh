#!/usr/bin/env bash
# A long run: N seeded damaged installers and M damaged folder installers on
# the shipped i686 stub (or the twin, --arch), each fuzz
# target for T seconds over the corpus kept in tests/fuzz/corpus (minimised
# and updated afterwards), then clang's source-based coverage of src/core from
# the fuzz corpora alone and from the unit tests alone. The three parts run
# side by side; the fuzzers two at a time. Every finding is kept under
# <build-root>/soak/<time>/findings for replay (soak/latest: the last run). The last line of the output is the
# summary:
#   soak: N mutations, F findings; fuzz T s per target, F findings; src/core lines reached by the fuzz corpora: P%
#
# Usage: scripts/soak.sh [--mutations N] [--folder-mutations M] [--arch "A..."]
#                        [--lanes K] [--damaged-only] [--no-build] [--fuzz-seconds T]
#                        [--loader-seconds L]
#                        [--seed S] [--until TIME] [--targets "T..."] [build-root]
#   --mutations 0 and --folder-mutations 0 skip the damaged installers,
#   --fuzz-seconds 0 the fuzzing
#   (the corpus is still replayed for coverage). --loader-seconds: the
#   whole-loader target's own time (default T). The damaged installers begin
#   once scripts/build.sh has brought build-root up to date; with --until
#   (a date(1) time), none starts after TIME and the count run is reported.
#   --targets: fuzz only these (loader faults ...); coverage takes them all.
#   --damaged-only: the damaged installers alone, no fuzzing nor coverage.
#   --no-build: they run on build-root as it is, not brought up to date first.
#   --arch: where the damaged installers run, "i686" (default: the shipped
#   stub, in the emulated machine where this kernel runs no 32-bit code)
#   and/or "x86_64" (the twin under wine64). --lanes: how many runs share
#   the installers of each, side by side (default 2 where 32-bit code is
#   emulated, so that both cores work, else 1); each has its own Wine prefix
#   (the i686 ones their own emulated machine, <build-root>/guest-laneJ),
#   and each starts once the one before has its Wine ready.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
mutations=10000 folder_mutations=2000 arches=i686 lanes= seconds=1200 loader_seconds= seed= until=
only= damaged_only= no_build=
while [ $# -gt 0 ]; do
  case $1 in
    --mutations) mutations=$2; shift 2 ;;
    --folder-mutations) folder_mutations=$2; shift 2 ;;
    --arch) arches=$2; shift 2 ;;
    --lanes) lanes=$2; shift 2 ;;
    --fuzz-seconds) seconds=$2; shift 2 ;;
    --loader-seconds) loader_seconds=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    --until) until=$(date -d "$2" +%s); shift 2 ;;
    --targets) only=$2; shift 2 ;;
    --damaged-only) damaged_only=1; shift ;;
    --no-build) no_build=1; shift ;;
    -*) echo "soak: unknown option $1"; exit 2 ;;
    *) break ;;
  esac
done
loader_seconds=${loader_seconds:-$seconds}
out=${1:-$root/build}
mkdir -p "$out"
out=$(cd "$out" && pwd)
seed=${seed:-$(od -An -N4 -tu4 /dev/urandom | tr -d ' ')}
soak=$out/soak/$(date -u +%Y%m%d-%H%M%S)
mkdir -p "$soak/findings"
ln -sfn "$soak" "$out/soak/latest"
fuzz_dir=$root/tests/fuzz
targets=(loader faults block inflate cmdline resources folder)
declare -A maxlen=([loader]=8192 [faults]=8192 [block]=4096 [inflate]=4096 [cmdline]=8192 [resources]=16384
                   [folder]=8192)
. "$root/scripts/lib/wine.sh"
emulated=
wine_runs_32bit || emulated=1
lanes=${lanes:-$((emulated ? 2 : 1))}
echo "soak: seed $seed; $mutations damaged installers and $folder_mutations damaged folder" \
     "installers on $arches, $lanes side by side each;" \
     "$([ -n "$damaged_only" ] && echo "no fuzzing" || echo "fuzz $seconds s per target (loader $loader_seconds s)");" \
     "commit $(git -C "$root" rev-parse --short HEAD)" \
     "$(git -C "$root" diff --quiet HEAD -- src tests || echo '(with changes)'); output in $soak"

# ---- The damaged installers, in the background ------------------------------

damaged() {
  local began=$SECONDS
  [ -n "$no_build" ] || bash "$root/scripts/build.sh" "$out" >"$soak/build.log" 2>&1 ||
    { echo "soak: scripts/build.sh failed ($soak/build.log)"; return 1; }
  echo "soak: build $((SECONDS - began)) s"
  local words=() arch j log pids=() state
  [ "$mutations" -eq 0 ] || words+=(E2E_MUTATIONS)
  [ "$folder_mutations" -eq 0 ] || words+=(E2E_FOLDER_MUTATIONS)
  # A copy of the first emulated machine's disk brings its Wine prefix
  # along, which would take minutes to make again; taken before that machine
  # starts.
  for ((j = 1; j < lanes; j++)); do
    state=$out/guest-lane$j
    if [ -n "$emulated" ] && [[ " $arches " == *" i686 "* ]] && [ ! -f "$state/disk.img" ] &&
      [ -f "$out/guest/disk.img" ]; then
      mkdir -p "$state"
      (flock -n 9 && cp --sparse=always "$out/guest/disk.img" "$state/disk.img") \
        9>"$out/guest/lock" || true
    fi
  done
  for arch in $arches; do
    for ((j = 0; j < lanes; j++)); do
      log=$soak/mutations-$arch-$j.log state=
      [ "$arch" != i686 ] || [ "$j" -eq 0 ] || state=$out/guest-lane$j
      # Generous: a damaged installer takes a few seconds in the emulated machine.
      E2E_TARGETS=$arch E2E_MUTATIONS=$mutations E2E_FOLDER_MUTATIONS=$folder_mutations \
        E2E_MUTATION_LANE=$j/$lanes E2E_SEED=$seed E2E_MUTATIONS_UNTIL=$until \
        E2E_FINDINGS=$soak/findings/mutations-$arch-$j WINE32_STATE=$state \
        E2E_GUEST_TIMEOUT=$(((mutations * 10 + folder_mutations * 15) / lanes + 1800)) \
        bash "$root/tests/e2e/run.sh" "$out" "${words[@]}" >"$log" 2>&1 &
      pids+=($!)
      echo "soak: $arch lane $j started at $((SECONDS - began)) s"
      # The next one once this one's prefix is made and its Wine is up.
      while kill -0 "$!" 2>/dev/null && ! grep -q "Wine ready" "$log"; do sleep 5; done
      echo "soak: $arch lane $j: Wine ready at $((SECONDS - began)) s"
    done
  done
  for j in "${pids[@]}"; do wait "$j" || true; done
  echo "soak: the damaged installers ended at $((SECONDS - began)) s"
}
mutations_pid=
if [ "$mutations" -gt 0 ] || [ "$folder_mutations" -gt 0 ]; then
  nice -n 15 bash -c "$(declare -f damaged); $(declare -p root out soak mutations folder_mutations \
    arches lanes seed until no_build emulated); damaged" >"$soak/mutations.log" 2>&1 &
  mutations_pid=$!
fi

# ---- Fuzzing and coverage (none with --damaged-only) ---------------------------

fuzz_findings=0 lines=
fuzz_and_coverage() {
# ---- Fuzzing ----------------------------------------------------------------

build=$out/fuzz
CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLOADER_FUZZ=ON >/dev/null
nice -n 10 cmake --build "$build" -j "$(nproc)" --target fuzz >"$soak/fuzz-build.log"
"$build/tests/fuzz/fuzz_seeds" "$soak/seeds" >/dev/null

# The coverage builds meanwhile, so that the report follows the fuzzing at once.
cover() {
  local dir=$out/coverage
  # One run at a time builds there.
  mkdir -p "$dir" && exec 8>"$dir/lock" && flock 8 || return 1
  CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$dir/fuzz" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DLOADER_FUZZ=ON -DLOADER_COVERAGE=ON >/dev/null &&
    nice -n 15 cmake --build "$dir/fuzz" -j 1 --target fuzz &&
    CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$dir/unit" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
      -DLOADER_COVERAGE=ON >/dev/null &&
    nice -n 15 cmake --build "$dir/unit" -j 1 --target unit_tests sfxtool
}
cover >"$soak/coverage-build.log" 2>&1 &
cover_pid=$!

common=(-dict="$fuzz_dir/fuzz.dict" -timeout=10 -rss_limit_mb=4096 -print_final_stats=1
        -use_value_profile=1)

# One target for its time: new inputs go to the work corpus; a crash, leak or
# hang is kept and the fuzzer goes on for the time left.
fuzz_one() {
  local t=$1 time=$2 bin=$build/tests/fuzz/fuzz_$1 log=$soak/fuzz-$1.log
  local work=$soak/corpus/$t kept=$fuzz_dir/corpus/$t began=$SECONDS left n=0
  mkdir -p "$work" "$kept" "$soak/findings/fuzz"
  if compgen -G "$fuzz_dir/regressions/$t/*" >/dev/null; then
    "$bin" "${common[@]}" "$fuzz_dir"/regressions/"$t"/* >"$log" 2>&1 ||
      echo "soak: fuzz_$t: a kept regression fails again" >>"$log"
  fi
  while left=$((time - (SECONDS - began))); [ "$left" -gt 0 ]; do
    n=$((n + 1))
    nice -n 15 "$bin" "${common[@]}" -max_len="${maxlen[$t]}" -max_total_time="$left" \
      -artifact_prefix="$soak/findings/fuzz/$t-" "$work" "$kept" "$soak/seeds/$t" \
      >>"$log" 2>&1 || true
    [ "$n" -lt 50 ] || break
  done
  # Minimised into the kept corpus: what adds coverage beyond the seeds.
  local merged=$soak/merged/$t
  rm -rf "$merged" && mkdir -p "$merged"
  cp "$soak/seeds/$t"/* "$merged/"
  "$bin" -merge=1 -rss_limit_mb=4096 -timeout=10 "$merged" "$kept" "$work" \
    >"$soak/merge-$t.log" 2>&1 || { echo "soak: fuzz_$t: merge failed" >>"$log"; return; }
  (cd "$soak/seeds/$t" && for f in *; do rm -f "$merged/$f"; done)
  rm -rf "$kept" && mkdir -p "$kept" && cp "$merged"/* "$kept/" 2>/dev/null || true
}

# The longest first, two at a time.
fuzz_pids=()
alive() {
  local pid n=0
  for pid in "${fuzz_pids[@]}"; do kill -0 "$pid" 2>/dev/null && n=$((n + 1)); done
  echo "$n"
}
if [ "$seconds" -gt 0 ] || [ "$loader_seconds" -gt 0 ]; then
  for t in ${only:-${targets[@]}}; do
    time=$seconds
    [ "$t" != loader ] || time=$loader_seconds
    while [ "$(alive)" -ge 2 ]; do sleep 5; done
    fuzz_one "$t" "$time" &
    fuzz_pids+=("$!")
  done
fi
for pid in "${fuzz_pids[@]}"; do wait "$pid" || true; done

fuzz_findings=0
for t in "${targets[@]}"; do
  log=$soak/fuzz-$t.log
  [ -f "$log" ] || continue
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | awk '{ s += $1 } END { print s + 0 }')
  cov=$(grep -E "DONE|INITED|pulse|NEW|REDUCE" "$log" | tail -n 1 | grep -oE "cov: [0-9]+ ft: [0-9]+" || true)
  found=$(find "$soak/findings/fuzz" -name "$t-*" -type f 2>/dev/null | wc -l)
  fuzz_findings=$((fuzz_findings + found))
  kept=$(find "$fuzz_dir/corpus/$t" -type f | wc -l)
  echo "soak: fuzz_$t: $runs runs, $cov, $found findings; kept corpus $kept inputs"
done
echo "soak: kept corpus $(du -sb "$fuzz_dir/corpus" | cut -f1) bytes"

# ---- Coverage ---------------------------------------------------------------

wait "$cover_pid" || { echo "soak: the coverage builds failed ($soak/coverage-build.log)"; exit 1; }
cov=$soak/coverage
mkdir -p "$cov/fuzz-raw" "$cov/unit-raw"
fuzz_objects=()
for t in "${targets[@]}"; do
  bin=$out/coverage/fuzz/tests/fuzz/fuzz_$t
  fuzz_objects+=(-object "$bin")
  inputs=("$soak/seeds/$t" "$fuzz_dir/corpus/$t")
  [ ! -d "$fuzz_dir/regressions/$t" ] || inputs+=("$fuzz_dir/regressions/$t")
  LLVM_PROFILE_FILE=$cov/fuzz-raw/$t-%p.profraw "$bin" -runs=0 -rss_limit_mb=4096 "${inputs[@]}" \
    >"$cov/run-$t.log" 2>&1 || echo "soak: fuzz_$t: the corpus replay failed ($cov/run-$t.log)"
done
unit=$out/coverage/unit
(cd "$unit" && LLVM_PROFILE_FILE=$cov/unit-raw/%p.profraw ./unit_tests --gtest_brief=1) \
  >"$cov/run-unit.log" 2>&1 || echo "soak: the unit tests failed under coverage ($cov/run-unit.log)"
llvm-profdata-14 merge -sparse "$cov"/fuzz-raw/*.profraw -o "$cov/fuzz.profdata"
llvm-profdata-14 merge -sparse "$cov"/unit-raw/*.profraw -o "$cov/unit.profdata"
# The sources are named as the compiler saw them: the build folder and the
# file, each with the checkout's folder mapped to "." (CMakeLists.txt).
# Two reports: the loader's core, and the generic setup program's reader
# (src/folder).
core_only='(/tests/|/src/(authoring|platform|tools|app|folder|reader|setupfolder)/|^/usr/)'
folder_only='(/tests/|/src/(authoring|platform|tools|app|core|reader|setupfolder)/|^/usr/)'
named() {
  case $1/ in
    "$root"/*) echo "./${1#"$root"/}/.,$root" ;;
    *) echo ".,$root" ;;
  esac
}
report() {
  local only=$1 profile=$2 dir=$3
  shift 3
  (cd "$root" && llvm-cov-14 "$@" -instr-profile "$profile" -ignore-filename-regex="$only" \
    -path-equivalence="$(named "$dir")")
}
first_object=("${fuzz_objects[@]:1:1}")
for part in core folder; do
  only=$core_only suffix=
  [ "$part" = core ] || only=$folder_only suffix=-$part
  report "$only" "$cov/fuzz.profdata" "$out/coverage/fuzz" report "${first_object[@]}" \
    "${fuzz_objects[@]:2}" | sed -E 's#^[^ ]*src/#src/#' >"$cov/fuzz$suffix.txt"
  report "$only" "$cov/unit.profdata" "$unit" report "$unit/unit_tests" -object "$unit/sfxtool" |
    sed -E 's#^[^ ]*src/#src/#' >"$cov/unit$suffix.txt"
done
report "(/tests/|/src/(authoring|platform|tools|app|reader|setupfolder)/|^/usr/)" \
  "$cov/fuzz.profdata" "$out/coverage/fuzz" show "${first_object[@]}" "${fuzz_objects[@]:2}" \
  -show-line-counts >"$cov/fuzz-lines.txt"
# Every line of src/core and src/folder that the fuzz corpora do not reach:
# file:line: text.
python3 - "$cov/fuzz-lines.txt" >"$cov/fuzz-unreached.txt" <<'PY'
import re, sys
name = None
for line in open(sys.argv[1], encoding="utf-8", errors="replace"):
    line = line.rstrip("\n")
    if line.endswith(":") and not line.startswith(" "):
        name = line[line.find("src/"):-1]
        continue
    m = re.match(r" *([0-9]+)\| *0\|(.*)", line)
    if m and name:
        print(f"{name}:{m.group(1)}: {m.group(2)}")
PY
echo "soak: src/core coverage from the fuzz corpora (lines, branches per file): $cov/fuzz.txt"
cat "$cov/fuzz.txt"
echo "soak: src/core coverage from the unit tests: $cov/unit.txt"
cat "$cov/unit.txt"
echo "soak: the generic setup program's reader (src/folder), from the fuzz corpora: $cov/fuzz-folder.txt"
cat "$cov/fuzz-folder.txt"
echo "soak: the same from the unit tests: $cov/unit-folder.txt"
cat "$cov/unit-folder.txt"
echo "soak: lines not reached by the fuzz corpora: $cov/fuzz-unreached.txt" \
     "($(wc -l <"$cov/fuzz-unreached.txt"))"
lines=$(awk '$1 == "TOTAL" { print $(NF - 3) }' "$cov/fuzz.txt")

}
if [ -z "$damaged_only" ]; then fuzz_and_coverage; else seconds=0; fi

# ---- The damaged installers' outcome -----------------------------------------

ran=0 folder_ran=0 mutation_findings=0
if [ -n "$mutations_pid" ]; then
  wait "$mutations_pid" || true
  cat "$soak/mutations.log"
  for log in "$soak"/mutations-*.log; do
    [ -f "$log" ] || continue
    lane=${log##*/mutations-}
    lane=${lane%.log}
    # Where the time went: the machine's boot and Wine's prefix, each case's run.
    grep -E "seed|installers run in|finding|FAIL|ok |guest:|Wine ready|prefix made" "$log" |
      head -n 40 | sed "s/^/soak: $lane: /" || true
    n=$(sed -nE 's/^ *([0-9]+) installers run in.*/\1/p' "$log" | tail -n 1)
    if [ -z "$n" ]; then
      n=$(sed -nE 's/^ *([0-9]+) run in .*/\1/p' "$log" | tail -n 1)
      [ "$mutations" -eq 0 ] || echo "soak: $lane: the damaged installers did not finish ($log)"
    fi
    ran=$((ran + ${n:-0}))
    n=$(sed -nE 's/^ *([0-9]+) folder installers run in.*/\1/p' "$log" | tail -n 1)
    folder_ran=$((folder_ran + ${n:-0}))
    mutation_findings=$((mutation_findings + $(grep -c "^ *finding: " "$log" || true)))
  done
  # A finding's folder is made only by a finding.
  kept=$(find "$soak/findings" -path "*/mutations-*" -name '*.exe' 2>/dev/null | wc -l)
  [ "$kept" -le "$mutation_findings" ] || mutation_findings=$kept
  echo "soak: $ran damaged installers and $folder_ran damaged folder installers run"
fi
echo "soak: seed $seed; findings kept in $soak/findings"
echo "soak: $((ran + folder_ran)) mutations, $mutation_findings findings; fuzz $seconds s per target," \
     "$fuzz_findings findings; src/core lines reached by the fuzz corpora: ${lines:-not measured}"
