#!/usr/bin/env bash
# The loader's benchmarks, in one run on the same data; prints one table.
#
#   bash scripts/bench.sh [build-dir-root]
#
# Builds the native benchmark (-DLOADER_BENCH=ON) and both stubs, makes the
# data once in a temporary folder (removed at the end), then measures:
# extraction throughput against zlib and libdeflate, peak memory of an
# extraction at 16 and 512 MiB, the real stub under Wine (its 64-bit twin:
# this machine runs no 32-bit code), the check phase alone, and the stub's
# size. Figures only: nothing here fails on a time. The machine is shared
# and noisy: every time is the best of several runs.
#
# BENCH_LEVEL (default 9, as the host tool packs) sets the deflate level;
# BENCH_KEEP=1 keeps the temporary folder.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/build}
level=${BENCH_LEVEL:-9}
jobs=$(nproc)
wine64=/usr/lib/wine/wine64

log() { echo "== $*" >&2; }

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

tmp=$(mktemp -d /tmp/loader-bench.XXXXXX)
export WINEPREFIX=$tmp/prefix WINEDEBUG=-all WINESERVER=/usr/lib/wine/wineserver64
# No Mono or Gecko set-up at boot; a crash ends the program instead of
# opening the debugger.
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
wineserver_started=
cleanup() {
  if [ -n "$wineserver_started" ]; then "$WINESERVER" -k 2>/dev/null || true; fi
  if [ "${BENCH_KEEP:-}" = 1 ]; then echo "kept $tmp" >&2; else rm -rf "$tmp"; fi
}
trap cleanup EXIT
# The loader's temporary folder under Wine is the prefix's own (Wine sets
# TMP and TEMP from it), inside $tmp; set them here too for anything else.
export TMP=$tmp/temp TEMP=$tmp/temp
mkdir -p "$TMP"

log "data (deflate level $level), in $tmp"
x86_64-w64-mingw32-gcc -Os -nostdlib -e Start -mwindows -s "$root/bench/win/ExitAtOnce.c" \
  -lkernel32 -o "$tmp/child.exe"
x86_64-w64-mingw32-gcc -O2 -static -s "$root/bench/win/InflateOnce.c" -lz -o "$tmp/inflate.exe"
"$bench" stream "$tmp/p512.z" 512 --level "$level" > "$tmp/gen-a.txt" &
gen=$!
{
  for mib in 1 16 64; do "$bench" stream "$tmp/p$mib.z" "$mib" --level "$level"; done
  # The setup program the stub runs under Wine: a program that exits at once,
  # then executable-like bytes up to 256 MiB.
  "$bench" stream "$tmp/w256.z" 256 --level "$level" --prefix "$tmp/child.exe"
  "$bench" stream "$tmp/w1.z" 1 --level "$level" --prefix "$tmp/child.exe"
} > "$tmp/gen-b.txt"
wait "$gen"
"$bench" installer "$tmp/big.exe" "$stub64" "$tmp/w256.z" --secondary-mib 64 > "$tmp/inst.txt"
"$bench" installer "$tmp/ask.exe" "$stub64" "$tmp/w1.z" --prompt >> "$tmp/inst.txt"

results=$tmp/results.txt
: > "$results"
cat "$tmp/gen-a.txt" "$tmp/gen-b.txt" "$tmp/inst.txt" >> "$results"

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
"$bench" check "$tmp/big.exe" --runs 200 >> "$results"

log "Wine"
wall_ms() {  # best wall time of N runs of the command, in ms
  local n=$1 best=
  shift
  for _ in $(seq "$n"); do
    local t0 t1
    t0=$(date +%s%N)
    "$@" >/dev/null 2>&1 || true
    t1=$(date +%s%N)
    local ms=$(( (t1 - t0) / 1000000 ))
    if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
  done
  echo "$best"
}
unset DISPLAY  # no box shows: the question is answered at once (not Yes)
wineserver_started=1
"$wine64" wineboot -i >/dev/null 2>&1
echo "wine child_ms=$(wall_ms 3 "$wine64" "$tmp/child.exe")" >> "$results"
echo "wine installer_ms=$(wall_ms 3 "$wine64" "$tmp/big.exe")" >> "$results"
echo "wine prompt_ms=$(wall_ms 3 "$wine64" "$tmp/ask.exe")" >> "$results"
size256=$(awk '{print $2}' "$tmp/w256.z.info")
winpath="Z:${tmp//\//\\}\\w256.z"  # winepath runs the 32-bit Wine
echo "wine zlib_ms=$("$wine64" "$tmp/inflate.exe" "$winpath" "$size256" | tr -d '\r')" \
  >> "$results"
left=$(find "$WINEPREFIX/drive_c" -iname 'LDQ*.tmp' | wc -l)
echo "wine temp_left=$left" >> "$results"

echo "size stub32=$(stat -c %s "$stub32") stub64=$(stat -c %s "$stub64")" >> "$results"

python3 - "$results" <<'EOF'
import sys

rows = {}
for line in open(sys.argv[1]):
    parts = line.split()
    if not parts:
        continue
    kv = dict(p.split("=", 1) for p in parts[1:] if "=" in p)
    key = parts[0]
    if key in ("throughput", "rss", "installer"):
        rows.setdefault(key, []).append(kv)
    else:
        rows.setdefault(key, {}).update(kv)

MiB = 1 << 20
def rate(size, s):
    return f"{size / MiB / s:,.0f} MiB/s" if s > 0 else "-"

table = [("Figure", "Measured", "Reference", "Ratio", "Target")]
for t in rows["throughput"]:
    size = int(t["size"])
    ours, mem, z, ld = (float(t[k]) for k in ("ours", "memory", "zlib", "libdeflate"))
    label = f"{size // MiB} MiB"
    table.append((f"Extraction {label}, file to file (best of {t['reps']})",
                  f"{rate(size, ours)} ({ours * 1000:.1f} ms)",
                  f"zlib, one buffer: {rate(size, z)}", f"{z / ours:.3f}", ">= 0.97"))
    table.append((f"  same, against libdeflate", "", f"libdeflate: {rate(size, ld)}",
                  f"{ld / ours:.3f}", "ceiling"))
    table.append((f"  same driver, memory to memory", f"{rate(size, mem)}",
                  "zlib, one buffer", f"{z / mem:.3f}", "-"))
rss = {int(r["size"]) // MiB: r for r in rows["rss"]}
small, big = int(rss[16]["peak_kib"]), int(rss[512]["peak_kib"])
table.append(("Peak resident memory, extraction of 16 MiB", f"{small} KiB", "", "", ""))
table.append(("Peak resident memory, extraction of 512 MiB", f"{big} KiB",
              "512 MiB less 16 MiB", f"{big - small:+d} KiB", "< 1024 KiB"))
w = rows["wine"]
native = float(rows["native256"]["zlib"]) * 1000
stub = int(w["installer_ms"]) - 1500
table.append(("Wine, SetupLdr.exe (x86_64 twin), 256 MiB program, wall less 1500 ms",
              f"{stub} ms", f"native zlib inflate: {native:.0f} ms", f"{native / stub:.3f}",
              "-"))
table.append(("  same, against the stub's own zlib under Wine", "",
              f"mingw zlib, one buffer: {w['zlib_ms']} ms", f"{int(w['zlib_ms']) / stub:.3f}",
              "-"))
table.append(("  Wine starting a process (the child alone; the run starts two)",
              f"{w['child_ms']} ms", "", "", ""))
table.append(("Wine, start to the question and out (1 MiB, no display)",
              f"{w['prompt_ms']} ms", "", "", ""))
table.append(("  temporary files left behind", w["temp_left"], "", "", "0"))
c = rows["check"]
length = max(int(i["length"]) for i in rows["installer"])
table.append((f"Check phase alone, {length // MiB} MiB installer "
              f"(median of {c['runs']})", f"{float(c['median_us']):.0f} us",
              f"{c['reads']} reads, {c['bytes']} bytes",
              f"secondary read: {c['secondary_read']}, program read: {c['program_read']}",
              "no, no"))
s = rows["size"]
table.append(("Stub size, SetupLdr.exe (i686)", f"{s['stub32']} bytes", "96 KiB = 98304",
              f"{int(s['stub32']) / 98304:.3f}", "<= 98304; then 68096"))
table.append(("Stub size, 64-bit twin", f"{s['stub64']} bytes", "", "", ""))

widths = [max(len(r[i]) for r in table) for i in range(5)]
for n, r in enumerate(table):
    print("| " + " | ".join(v.ljust(widths[i]) for i, v in enumerate(r)) + " |")
    if n == 0:
        print("|" + "|".join("-" * (wd + 2) for wd in widths) + "|")
corpus = rows["stream"]["corpus"]
print(f"\nData: zlib level {rows['stream']['level']} streams of {corpus} (real executables).")
EOF
