#!/usr/bin/env bash
# The loader's benchmarks, in one run on the same data; prints one table.
#
#   bash scripts/bench.sh [build-dir-root]
#
# Builds the native benchmark (-DLOADER_BENCH=ON) and both stubs, makes the
# data once in a scratch folder under the build root (removed at the end),
# then measures: extraction throughput against zlib and libdeflate, peak
# memory of an extraction at 16 and 512 MiB, the real stubs under Wine (the
# 64-bit twin here; the shipped i686 stub here too where this kernel runs
# 32-bit code, else inside the emulated machine, whose times only compare
# with each other), the check phase alone, and the stubs' sizes. Figures
# only: nothing here fails on a time. The machine is shared and noisy: every
# time is the best of several runs.
#
# BENCH_LEVEL (default 9, as the host tool packs) sets the deflate level;
# BENCH_KEEP=1 keeps the scratch folder.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/lib/wine.sh"

log() { echo "== $*" >&2; }

# Best wall time of N runs of a command, in ms.
wall_ms() {
  local n=$1 best= t0 t1 ms
  shift
  for _ in $(seq "$n"); do
    t0=$(date +%s%N)
    "$@" >/dev/null 2>&1 || true
    t1=$(date +%s%N)
    ms=$(( (t1 - t0) / 1000000 ))
    if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
  done
  echo "$best"
}

# The Wine figures of one stub: `wine<bits> key=value...` lines on stdout.
# Runs here, or as the job of the emulated machine (--wine-figures).
wine_figures() {
  local bits=$1 data=$2 prefix=${3:-}
  local scratch
  scratch=$(mktemp -d /tmp/loader-bench-wine.XXXXXX)
  # No display: the question is answered at once (not Yes).
  WINE_NO_DISPLAY=1 wine_start "$scratch" "$bits" "$prefix" >&2
  local d=$data/w$bits
  echo "wine$bits child_ms=$(wall_ms 3 "$WINE" "$d/child.exe")"
  echo "wine$bits installer_ms=$(wall_ms 3 "$WINE" "$d/big.exe")"
  echo "wine$bits prompt_ms=$(wall_ms 3 "$WINE" "$d/ask.exe")"
  echo "wine$bits zlib_ms=$("$WINE" "$d/inflate.exe" "$(winpath "$d/program.z")" \
    "$(awk '{print $2}' "$d/program.z.info")" | tr -d '\r')"
  echo "wine$bits temp_left=$(find "$WINEPREFIX/drive_c" -iname 'LDQ*' | wc -l)"
  echo "wine$bits program_mib=$(( $(awk '{print $2}' "$d/program.z.info") >> 20 ))"
  wine_stop
  rm -rf "$scratch"
}

if [ "${1:-}" = --wine-figures ]; then
  wine_figures "$2" "$3" "${4:-}"
  exit
fi

out=${1:-$root/build}
level=${BENCH_LEVEL:-9}
jobs=$(nproc)

log "building"
cmake -S "$root" -B "$out/bench-native" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DLOADER_BENCH=ON >/dev/null
cmake --build "$out/bench-native" -j "$jobs" --target loader_bench >/dev/null
for arch in i686 x86_64; do
  cmake -S "$root" -B "$out/bench-win-$arch" -G Ninja -DCMAKE_BUILD_TYPE=MinSizeRel \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-$arch.cmake" >/dev/null
  cmake --build "$out/bench-win-$arch" -j "$jobs" --target SetupLdr >/dev/null
done
bench=$out/bench-native/bench/loader_bench
stub32=$out/bench-win-i686/SetupLdr.exe
stub64=$out/bench-win-x86_64/SetupLdr.exe

# Under the build root, not /tmp: the emulated machine sees this machine's
# files but has a /tmp of its own.
mkdir -p "$out"
tmp=$(mktemp -d "$out/bench-data.XXXXXX")
cleanup() {
  if [ "${BENCH_KEEP:-}" = 1 ]; then echo "kept $tmp" >&2; else rm -rf "$tmp"; fi
}
trap cleanup EXIT
export TMP=$tmp/temp TEMP=$tmp/temp
mkdir -p "$TMP"

log "data (deflate level $level), in $tmp"
"$bench" stream "$tmp/p512.z" 512 --level "$level" > "$tmp/gen-a.txt" &
gen=$!
{
  for mib in 1 16 64; do "$bench" stream "$tmp/p$mib.z" "$mib" --level "$level"; done
} > "$tmp/gen-b.txt"
# For each stub under Wine: a setup program that exits at once, then
# executable-like bytes (256 MiB for the twin; 64 MiB for the i686 stub,
# which may run emulated); the stub's own zlib inflating the same stream in
# one buffer.
for bits in 64 32; do
  d=$tmp/w$bits
  mkdir -p "$d"
  # The entry point's symbol: 32-bit C names take a leading underscore.
  if [ "$bits" = 64 ]; then cc=x86_64-w64-mingw32-gcc stub=$stub64 mib=256 entry=Start
  else cc=i686-w64-mingw32-gcc stub=$stub32 mib=64 entry=_Start; fi
  "$cc" -Os -nostdlib -e "$entry" -mwindows -s "$root/bench/win/ExitAtOnce.c" -lkernel32 \
    -o "$d/child.exe"
  "$cc" -O2 -static -s "$root/bench/win/InflateOnce.c" -lz -o "$d/inflate.exe"
  "$bench" stream "$d/program.z" "$mib" --level "$level" --prefix "$d/child.exe" >/dev/null
  "$bench" stream "$d/small.z" 1 --level "$level" --prefix "$d/child.exe" >/dev/null
  "$bench" installer "$d/big.exe" "$stub" "$d/program.z" --secondary-mib 64 >> "$tmp/inst.txt"
  "$bench" installer "$d/ask.exe" "$stub" "$d/small.z" --prompt >> "$tmp/inst.txt"
done
wait "$gen"
# The 256 MiB stream is the twin's program stream: the native reference too.
cp "$tmp/w64/program.z" "$tmp/w256.z"
cp "$tmp/w64/program.z.info" "$tmp/w256.z.info"

results=$tmp/results.txt
cat "$tmp/gen-a.txt" "$tmp/gen-b.txt" "$tmp/inst.txt" > "$results"

log "extraction throughput"
"$bench" throughput "$tmp/p1.z" "$tmp" --reps 30 >> "$results"
"$bench" throughput "$tmp/p64.z" "$tmp" --reps 7 >> "$results"
"$bench" throughput "$tmp/p512.z" "$tmp" --reps 3 >> "$results"
"$bench" throughput "$tmp/w256.z" "$tmp" --reps 3 --only zlib | sed 's/^throughput/native256/' \
  >> "$results"

log "peak memory"
"$bench" rss "$tmp/p16.z" "$tmp" >> "$results"
"$bench" rss "$tmp/p512.z" "$tmp" >> "$results"

log "check phase"
"$bench" check "$tmp/w64/big.exe" --runs 200 >> "$results"

log "Wine, x86_64 twin"
wine_figures 64 "$tmp" >> "$results"
if wine_runs_32bit; then
  log "Wine, i686 stub"
  wine_figures 32 "$tmp" >> "$results"
  echo "wine32 where=native" >> "$results"
else
  log "Wine, i686 stub, in the emulated machine"
  job=$tmp/job.sh
  printf 'bash %q --wine-figures 32 %q /tmp/disk/prefix-win32 >/tmp/io/wine32.txt\n' \
    "$root/scripts/bench.sh" "$tmp" >"$job"
  bash "$root/scripts/guest/run.sh" "$job" "$out/guest" 1800 >&2
  cat "$out/guest/io/wine32.txt" >> "$results"
  echo "wine32 where=emulated" >> "$results"
fi

echo "size stub32=$(stat -c %s "$stub32") stub64=$(stat -c %s "$stub64")" >> "$results"

python3 "$root/bench/bench_table.py" "$results"
