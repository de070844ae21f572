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
# with each other), the check phase alone, the host tool's look-up of many
# icons, and the stubs' sizes. Figures only: nothing here fails on a time.
# The machine is shared and noisy: every time is the best of several runs.
#
# BENCH_LEVEL (default 9, as the host tool packs) sets the deflate level;
# BENCH_KEEP=1 keeps the scratch folder. BENCH_WINE (default "64 32") names
# the stubs measured under Wine by their width; BENCH_NATIVE=0 leaves out the
# native figures (throughput, memory, the check phase), so that
# `BENCH_NATIVE=0 BENCH_WINE=32 bash scripts/bench.sh` measures the shipped
# stub against the floor alone.
#
# The generic setup program gets a row of its own: SetupFolder.exe writing a
# folder of BENCH_FOLDER_MB MB (default 200, 10^6 bytes) in
# BENCH_FOLDER_FILES files (default 2000) out of an installer, against its
# floor, FolderFloor (bench/win), which inflates the same blocks with the
# same zlib into the same files and deletes them; BENCH_FOLDER=0 leaves it
# out.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/lib/wine.sh"

log() { echo "== $*" >&2; }

# Best wall time of N runs of a command, in ms.
wall_ms() {
  local n=$1 best= ms
  shift
  for _ in $(seq "$n"); do
    ms=$(once_ms "$@")
    if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
  done
  echo "$best"
}

# Wall time of one run of a command, in ms.
once_ms() {
  local t0 t1
  t0=$(date +%s%N)
  "$@" >/dev/null 2>&1 || true
  t1=$(date +%s%N)
  echo $(( (t1 - t0) / 1000000 ))
}

# One run of a command: "<wall ms> <cpu ms>", the CPU time being the user and
# system time of the process and the children it waited for. On a shared
# machine the wall time also counts the waits for a core that other jobs
# hold; the CPU time does not. With --inner, the wall figure is the one the
# program prints itself (InflateOnce times its inflate alone).
timed_ms() {
  /usr/bin/python3 - "$@" <<'EOF'
import resource, subprocess, sys, time
inner = sys.argv[1] == "--inner"
args = sys.argv[2:] if inner else sys.argv[1:]
t0 = time.monotonic()
out = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
wall = (time.monotonic() - t0) * 1000
if inner:
    wall = float(out.decode(errors="replace").split()[0])
ru = resource.getrusage(resource.RUSAGE_CHILDREN)
print(f"{wall:.0f} {(ru.ru_utime + ru.ru_stime) * 1000:.0f}")
EOF
}

# The median of the numbers on standard input.
median() { sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

# One subject's fields of a result line, from the raw lines "round item
# wall-ms cpu-ms": the median of its big run less its small run, its big
# run's median, and each round's difference, in wall and in CPU time.
subject_fields() {
  local s=$1 raw=$2
  printf ' %s-diff=%s' "$s" "$(awk -v s="$s" '
      $2 == s "-big" { b[$1] = $3 } $2 == s "-small" { m[$1] = $3 }
      END { for (r in b) print b[r] - m[r] }' "$raw" | median)"
  printf ' %s-big=%s' "$s" "$(awk -v k="$s-big" '$2 == k {print $3}' "$raw" | median)"
  printf ' %s-rounds=%s' "$s" "$(awk -v s="$s" '
      $2 == s "-big" { b[$1] = $3 } $2 == s "-small" { m[$1] = $3 }
      END { for (r = 1; r in b; r++) printf "%s%d", (r > 1 ? "," : ""), b[r] - m[r] }' "$raw")"
  printf ' %s-cpu-rounds=%s' "$s" "$(awk -v s="$s" '
      $2 == s "-big" { b[$1] = $4 } $2 == s "-small" { m[$1] = $4 }
      END { for (r = 1; r in b; r++) printf "%s%d", (r > 1 ? "," : ""), b[r] - m[r] }' "$raw")"
}

# The Wine figures of one stub: `wine<bits> key=value...` lines on stdout.
# Runs here, or as the job of the emulated machine (--wine-figures).
#
# Extraction: each stub's whole run with a 64 MiB and with a 1 MiB program,
# and zlib inflating the same two streams in one buffer (InflateOnce, with
# the stub's own zlib and with Debian's mingw libz.a). The difference
# between the two sizes is 63 MiB of extraction with every fixed cost
# (process starts, the pause, zlib's set-up) taken out. The floor
# (InflateToFile) does the stub's extraction work and nothing else with the
# same streams: 64 KiB pieces inflated by the stub's zlib, written to a file
# in the temporary folder, closed and deleted; a whole process timed as the
# stub is. BENCH_RUNS rounds (default 5), each running every one of them
# once in an order of its own (a fixed shuffle), after writing out what the
# run before left dirty, so that neither a slow spell of the machine nor
# what ran just before falls on one of them only. Each round's differences
# go out as lists, of the wall times (`<subject>-rounds=`) and of the CPU
# times (`<subject>-cpu-rounds=`), so that every comparison is made round by
# round (bench/bench_table.py); the raw times go to stderr.
# BENCH_SUBJECTS (default "own libz floor") names the references measured.
wine_figures() {
  local bits=$1 data=$2
  local scratch runs=${BENCH_RUNS:-5} d=$data/w$bits
  scratch=$(mktemp -d /tmp/loader-bench-wine.XXXXXX)
  # No display: the question is answered at once (not Yes).
  WINE_NO_DISPLAY=1 wine_start "$scratch" "$bits" >&2
  local subjects=(now) raw=$scratch/raw.txt r s z item ms
  [ -f "$d/big-before.exe" ] && subjects+=(before)
  # shellcheck disable=SC2206
  subjects+=(${BENCH_SUBJECTS:-own libz floor})
  local big small
  big=$(awk '{print $2}' "$d/program.z.info")
  small=$(awk '{print $2}' "$d/small.z.info")
  for r in $(seq "$runs"); do
    for item in $(printf '%s\n' "${subjects[@]/%/-big}" "${subjects[@]/%/-small}" |
                    shuf --random-source=<(yes "$r")); do
      s=${item%-*} z=${item##*-}
      sync
      case $s in
        own|libz)
          local stream=$d/program.z size=$big
          [ "$z" = big ] || { stream=$d/small.z; size=$small; }
          ms=$(timed_ms --inner "$WINE" "$d/inflate-$s.exe" "$(winpath "$stream")" "$size") ;;
        floor)
          local stream=$d/program.z
          [ "$z" = big ] || stream=$d/small.z
          ms=$(timed_ms "$WINE" "$d/floor.exe" "$(winpath "$stream")") ;;
        *) ms=$(timed_ms "$WINE" "$d/$z-$s.exe") ;;
      esac
      echo "$r $item $ms"
    done
  done > "$raw"
  sed "s/^/raw wine$bits: round /" "$raw" >&2
  local line="wine$bits runs=$runs"
  for s in "${subjects[@]}"; do
    line+=$(subject_fields "$s" "$raw")
  done
  echo "$line"
  echo "wine$bits child_ms=$(wall_ms 3 "$WINE" "$d/child.exe")"
  echo "wine$bits prompt_ms=$(wall_ms 3 "$WINE" "$d/ask.exe")"
  echo "wine$bits temp_left=$(find "$WINEPREFIX/drive_c" -iname 'LDQ*' | wc -l)"
  echo "wine$bits big_mib=$(( big >> 20 )) small_mib=$(( small >> 20 ))"
  if [ -n "${GUEST:-}" ]; then echo "wine$bits where=emulated"; else echo "wine$bits where=native"; fi
  [ ! -f "$d/folder-big.exe" ] || folder_figures "$bits" "$data"
  wine_stop
  rm -rf "$scratch"
}

# The generic setup program's figures under Wine: `folder<bits> key=value...`.
# SetupFolder.exe is started as the loader starts it (the hand-over line),
# from a folder of its own, on an installer of the big folder and on one of a
# small one (1 MB in 10 files); its command exits at once. The floor writes
# the same files from the same installers. As for the loader, the difference
# between the big and the small run takes the fixed costs out (process
# starts, the command's start), and each round runs the four in an order of
# its own.
folder_figures() {
  local bits=$1 data=$2
  local runs=${BENCH_RUNS:-5} d=$data/w$bits raw item s z ms line w
  raw=$(mktemp /tmp/loader-bench-folder.XXXXXX)
  # Both programs write beside themselves or into the folder named: a
  # folder of their own outside the build root, which the emulated machine
  # sees read-only.
  w=$(mktemp -d /tmp/loader-bench-folder.XXXXXX)
  mkdir "$w/sf"
  cp "$d/sf/SetupFolder.exe" "$w/sf/"
  # Each run must do its whole work once, or its times mean nothing.
  for z in big small; do
    # shellcheck disable=SC2046
    "$WINE" "$w/sf/SetupFolder.exe" /SL "$(winpath "$d/folder-$z.exe")" $(cat "$d/folder-$z.offsets") \
      >/dev/null 2>&1 || { echo "folder$bits error=SetupFolder.exe-failed-on-the-$z-folder"; rm -rf "$raw" "$w"; return; }
    "$WINE" "$d/ffloor.exe" "$(winpath "$d/folder-$z.exe")" "$(winpath "$d/folder-$z.list")" \
      "$(winpath "$w/ff")" >/dev/null 2>&1 || { echo "folder$bits error=FolderFloor-failed-on-the-$z-folder"; rm -rf "$raw" "$w"; return; }
  done
  for r in $(seq "$runs"); do
    for item in $(printf '%s\n' sf-big sf-small ffloor-big ffloor-small | shuf --random-source=<(yes "f$r")); do
      s=${item%-*} z=${item##*-}
      sync
      if [ "$s" = sf ]; then
        # shellcheck disable=SC2046
        ms=$(timed_ms "$WINE" "$w/sf/SetupFolder.exe" /SL "$(winpath "$d/folder-$z.exe")" \
               $(cat "$d/folder-$z.offsets"))
      else
        ms=$(timed_ms "$WINE" "$d/ffloor.exe" "$(winpath "$d/folder-$z.exe")" \
               "$(winpath "$d/folder-$z.list")" "$(winpath "$w/ff")")
      fi
      echo "$r $item $ms"
    done
  done > "$raw"
  sed "s/^/raw folder$bits: round /" "$raw" >&2
  line="folder$bits runs=$runs mb=$(cat "$d/folder-big.mb") files=$(cat "$d/folder-big.files")"
  for s in sf ffloor; do
    line+=$(subject_fields "$s" "$raw")
  done
  # Nothing may stay behind the runs.
  line+=" left=$( { [ ! -e "$w/ff" ] || echo "$w/ff"; find "$w/sf" -mindepth 1 -not -name SetupFolder.exe; } | wc -l)"
  echo "$line"
  rm -rf "$raw" "$w"
}

if [ "${1:-}" = --wine-figures ]; then
  wine_figures "$2" "$3"
  exit
fi

out=${1:-$root/build}
level=${BENCH_LEVEL:-9}
jobs=$(nproc)

log "building"
cmake -S "$root" -B "$out/bench-native" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DLOADER_BENCH=ON >/dev/null
cmake --build "$out/bench-native" -j "$jobs" --target loader_bench sfxtool >/dev/null
widths=${BENCH_WINE:-64 32}
native_figures=${BENCH_NATIVE:-1}
arches=()
for bits in $widths; do
  case $bits in 64) arches+=(x86_64) ;; 32) arches+=(i686) ;; *) echo "BENCH_WINE: 32 or 64, not $bits" >&2; exit 2 ;; esac
done
for arch in "${arches[@]}"; do
  cmake -S "$root" -B "$out/bench-win-$arch" -G Ninja -DCMAKE_BUILD_TYPE=MinSizeRel \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-$arch.cmake" >/dev/null
  cmake --build "$out/bench-win-$arch" -j "$jobs" --target SetupLdr InflateOnce InflateToFile \
        SetupFolder FolderFloor >/dev/null
done
bench=$out/bench-native/bench/loader_bench
# BENCH_BEFORE=<build root> measures that root's stubs (win-i686 and
# win-x86_64) in the same rounds, e.g. a build of an earlier commit.
before=${BENCH_BEFORE:-}

# Under the build root, which the emulated machine sees at its path here
# wherever it is: a full path, as the machine's job starts elsewhere.
mkdir -p "$out"
out=$(cd "$out" && pwd)
tmp=$(mktemp -d "$out/bench-data.XXXXXX")
cleanup() {
  if [ "${BENCH_KEEP:-}" = 1 ]; then echo "kept $tmp" >&2; else rm -rf "$tmp"; fi
}
trap cleanup EXIT
export TMP=$tmp/temp TEMP=$tmp/temp
mkdir -p "$TMP"

log "data (deflate level $level), in $tmp"
: > "$tmp/gen-a.txt"
: > "$tmp/gen-b.txt"
: > "$tmp/inst.txt"
gen=
if [ "$native_figures" = 1 ]; then
  "$bench" stream "$tmp/p512.z" 512 --level "$level" > "$tmp/gen-a.txt" &
  gen=$!
  {
    for mib in 1 16 64; do "$bench" stream "$tmp/p$mib.z" "$mib" --level "$level"; done
  } > "$tmp/gen-b.txt"
fi
# For each stub under Wine: a setup program that exits at once, then
# executable-like bytes of 64 MiB and 1 MiB behind it, installers of both
# without the question, one with it, and the references.
for bits in $widths; do
  d=$tmp/w$bits
  mkdir -p "$d"
  # The entry point's symbol: 32-bit C names take a leading underscore.
  if [ "$bits" = 64 ]; then arch=x86_64 entry=Start; else arch=i686 entry=_Start; fi
  cc=$arch-w64-mingw32-gcc
  "$cc" -Os -nostdlib -e "$entry" -mwindows -s "$root/bench/win/ExitAtOnce.c" -lkernel32 \
    -o "$d/child.exe"
  cp "$out/bench-win-$arch/InflateOnce.exe" "$d/inflate-own.exe"
  cp "$out/bench-win-$arch/InflateToFile.exe" "$d/floor.exe"
  "$cc" -O2 -static -s "$root/bench/win/InflateOnce.c" -lz -o "$d/inflate-libz.exe"
  "$bench" stream "$d/program.z" 64 --level "$level" --prefix "$d/child.exe" >> "$tmp/gen-b.txt"
  "$bench" stream "$d/small.z" 1 --level "$level" --prefix "$d/child.exe" >/dev/null
  stubs=("now=$out/bench-win-$arch/SetupLdr.exe")
  [ -n "$before" ] && stubs+=("before=$before/win-$arch/SetupLdr.exe")
  for s in "${stubs[@]}"; do
    "$bench" installer "$d/big-${s%%=*}.exe" "${s#*=}" "$d/program.z" >> "$tmp/inst.txt"
    "$bench" installer "$d/small-${s%%=*}.exe" "${s#*=}" "$d/small.z" >/dev/null
  done
  "$bench" installer "$d/ask.exe" "$out/bench-win-$arch/SetupLdr.exe" "$d/small.z" --prompt \
    >/dev/null
done
# The generic setup program's folders, made once: the big one and a small
# one, each with the program that exits at once as its command; packed
# behind each stub (SetupFolder.exe of its width beside it).
folder_mb=${BENCH_FOLDER_MB:-200}
folder_files=${BENCH_FOLDER_FILES:-2000}
if [ "${BENCH_FOLDER:-1}" = 1 ]; then
  first=${widths%% *}
  for z in big small; do
    if [ "$z" = big ]; then mb=$folder_mb n=$folder_files; else mb=1 n=10; fi
    "$bench" folder "$tmp/folder-$z" "$mb" "$n" >> "$tmp/gen-b.txt"
    cp "$tmp/w$first/child.exe" "$tmp/folder-$z/child.exe"
  done
  for bits in $widths; do
    d=$tmp/w$bits
    if [ "$bits" = 64 ]; then arch=x86_64; else arch=i686; fi
    cp "$d/child.exe" "$tmp/folder-big/child.exe"
    cp "$d/child.exe" "$tmp/folder-small/child.exe"
    mkdir -p "$d/sf"
    cp "$out/bench-win-$arch/SetupFolder.exe" "$d/sf/SetupFolder.exe"
    cp "$out/bench-win-$arch/FolderFloor.exe" "$d/ffloor.exe"
    for z in big small; do
      "$out/bench-native/sfxtool" pack --loader "$out/bench-win-$arch/SetupLdr.exe" \
        --no-startup-prompt --compression zlib --level "$level" --folder "$tmp/folder-$z" \
        --run child.exe -o "$d/folder-$z.exe" >/dev/null
      # The hand-over line's offsets, and the floor's list of entries.
      "$out/bench-native/sfxtool" info --json "$d/folder-$z.exe" | python3 -c '
import json, sys
d = json.load(sys.stdin)
t = d["table"]
with open(sys.argv[1] + ".offsets", "w") as f:
    f.write("%d %d\n" % (t["setup_data_offset"], t["secondary_data_offset"]))
with open(sys.argv[1] + ".list", "w") as f:
    for e in d["folder"]["entries"]:
        name = e["name"].replace("/", "\\")
        f.write("D %s\n" % name if e["kind"] == "folder" else "F %d %s\n" % (e["size"], name))
' "$d/folder-$z"
    done
    echo "$folder_mb" > "$d/folder-big.mb"
    echo "$folder_files" > "$d/folder-big.files"
  done
fi
[ -z "$gen" ] || wait "$gen"

results=$tmp/results.txt
cat "$tmp/gen-a.txt" "$tmp/gen-b.txt" "$tmp/inst.txt" > "$results"

if [ "$native_figures" = 1 ]; then
  log "extraction throughput"
  "$bench" throughput "$tmp/p1.z" "$tmp" --reps 30 >> "$results"
  "$bench" throughput "$tmp/p64.z" "$tmp" --reps 7 >> "$results"
  "$bench" throughput "$tmp/p512.z" "$tmp" --reps 3 >> "$results"

  log "peak memory"
  "$bench" rss "$tmp/p16.z" "$tmp" >> "$results"
  "$bench" rss "$tmp/p512.z" "$tmp" >> "$results"

  first=${widths%% *}
  log "check phase"
  "$bench" check "$tmp/w$first/big-now.exe" --runs 200 >> "$results"

  log "the host tool's icon look-up"
  "$bench" identity >> "$results"
fi

for bits in $widths; do
  if [ "$bits" = 64 ]; then
    log "Wine, x86_64 twin"
    [ "$native_figures" = 1 ] &&
      "$bench" throughput "$tmp/w64/program.z" "$tmp" --reps 3 --only zlib |
        sed 's/^throughput/native64/' >> "$results"
    wine_figures 64 "$tmp" >> "$results"
  else
    log "Wine, i686 stub"
    # Where it runs in the emulated machine the job's log comes on stdout too.
    WINE32_SHARE=$before WINE32_PASS=BENCH_RUNS wine32_run "$out" 3600 "$root/scripts/bench.sh" --wine-figures 32 "$tmp" |
      tr -d '\r' | awk '/^(wine32|folder32) / { print; next } { print > "/dev/stderr" }' >> "$results"
  fi
done

line="size"
for arch in "${arches[@]}"; do
  bits=32
  [ "$arch" = x86_64 ] && bits=64
  line+=" stub$bits=$(stat -c %s "$out/bench-win-$arch/SetupLdr.exe")"
  [ -z "$before" ] || line+=" before$bits=$(stat -c %s "$before/win-$arch/SetupLdr.exe")"
done
echo "$line" >> "$results"

python3 "$root/bench/bench_table.py" "$results"
