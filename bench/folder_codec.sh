#!/usr/bin/env bash
# A folder installer's size with each codec of its data, beside xz -9e of a
# tar of the same folder, and SetupFolder.exe's time to write it, on two
# folders of this machine:
#   python  /usr/lib/python3.11 without __pycache__ (links followed), plus a
#           small program (the i686 SetupLdr.exe as setup.exe);
#   libs    20 files of 3 MiB cut from the middle of the 20 largest shared
#           libraries in /usr/lib/x86_64-linux-gnu, plus 4 KiB of the
#           same small program.
# Each installer is packed by the native sfxtool (the i686 loader and
# SetupFolder.exe beside it), its command `cmd /c exit 0`. The times: each
# round runs SetupFolder.exe once on each installer, in an order of its own,
# started as the loader starts it (the hand-over line), from a folder of its
# own; a whole process timed from outside, wall and CPU (user and system).
# Usage: bench/folder_codec.sh <build-root> [rounds] [64|32]
#   64 (default): the x86_64 twin under wine64; 32: the i686 build under
#   32-bit Wine (in the emulated machine where this kernel runs no 32-bit
#   code). FOLDER_CODEC_KEEP=1 keeps the scratch folder; FOLDER_CODEC_FILTERS="x86
#   none" also packs and times the libs folder after those filters.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(cd "${1:?build root}" && pwd)
rounds=${2:-5}
bits=${3:-64}
. "$root/scripts/lib/wine.sh"

if [ "${FOLDER_CODEC_JOB:-}" = 1 ]; then
  # The timed part, here or as the emulated machine's job: $4 is the
  # scratch folder that the packing step filled.
  d=$4
  scratch=$(mktemp -d /tmp/folder-codec-wine.XXXXXX)
  WINE_NO_DISPLAY=1 wine_start "$scratch" "$bits" >&2
  sf=$d/sf$bits
  run_one() {  # installer
    local offsets
    offsets=$(cat "$1.offsets")
    # shellcheck disable=SC2086
    /usr/bin/python3 - "$WINE" "$sf/SetupFolder.exe" /SL "$(winpath "$1")" $offsets <<'EOF'
import resource, subprocess, sys, time
t0 = time.monotonic()
code = subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
wall = (time.monotonic() - t0) * 1000
ru = resource.getrusage(resource.RUSAGE_CHILDREN)
print(f"{wall:.0f} {(ru.ru_utime + ru.ru_stime) * 1000:.0f} {code}")
EOF
  }
  # One untimed run of each first: Wine's own start-up, and a check.
  for i in "$d"/*.exe; do
    set -- $(run_one "$i")
    [ "$3" = 0 ] || { echo "SetupFolder.exe failed on $i: exit code $3" >&2; exit 1; }
  done
  for r in $(seq "$rounds"); do
    for i in $(ls "$d"/*.exe | shuf --random-source=<(yes "$r")); do
      sync
      echo "$r $(basename "$i" .exe) $(run_one "$i")"
    done
  done
  echo "left $(find "$sf" -mindepth 1 -not -name SetupFolder.exe | wc -l)"
  wine_stop >&2 || true
  rm -rf "$scratch"
  exit 0
fi

tool=$out/native/sfxtool
loader=$out/win-i686/SetupLdr.exe
tmp=$(mktemp -d "$out/folder-codec.XXXXXX")
[ "${FOLDER_CODEC_KEEP:-0}" = 1 ] || trap 'rm -rf "$tmp"' EXIT

mkdir -p "$tmp/src/python" "$tmp/src/libs"
(cd /usr/lib && tar chf - --exclude=__pycache__ python3.11) | (cd "$tmp/src/python" && tar xf -)
cp "$loader" "$tmp/src/python/setup.exe"
find /usr/lib/x86_64-linux-gnu -maxdepth 1 -type f -name '*.so*' -size +3M -printf '%s %p\n' |
  sort -k1,1rn -k2 | head -n 20 | while read -r size path; do
    dd if="$path" of="$tmp/src/libs/$(basename "$path").part" bs=4096 count=768 status=none \
       skip=$(( (size / 2 - (3 << 19)) / 4096 ))
  done
head -c 4096 "$loader" > "$tmp/src/libs/setup.exe"

mkdir -p "$tmp/inst" "$tmp/inst/sf64" "$tmp/inst/sf32"
for w in 64:x86_64 32:i686; do
  [ ! -f "$out/win-${w#*:}/SetupFolder.exe" ] || cp "$out/win-${w#*:}/SetupFolder.exe" "$tmp/inst/sf${w%%:*}/"
done
printf '%-8s %6s %12s %12s %12s %12s %10s\n' folder files bytes zlib lzma2 "xz -9e tar" "pack s"
for f in python libs; do
  files=$(find "$tmp/src/$f" -type f | wc -l)
  bytes=$(find "$tmp/src/$f" -type f -printf '%s\n' | awk '{s += $1} END {print s}')
  sizes=()
  secs=()
  for codec in zlib lzma2; do
    i=$tmp/inst/$f-$codec.exe
    t0=$(date +%s.%N)
    "$tool" pack --loader "$loader" --no-startup-prompt --folder "$tmp/src/$f" \
      --run "cmd /c exit 0" --compression "$codec" -o "$i" >/dev/null
    secs+=("$(echo "$(date +%s.%N) - $t0" | bc | xargs printf '%.0f')")
    sizes+=("$(stat -c %s "$i")")
    "$tool" info --json "$i" | python3 -c '
import json, sys
t = json.load(sys.stdin)["table"]
open(sys.argv[1] + ".offsets", "w").write("%d %d\n" % (t["setup_data_offset"], t["secondary_data_offset"]))
' "$i"
  done
  xz_size=$(tar cf - -C "$tmp/src" --sort=name --owner=0 --group=0 --mtime=@0 "$f" |
              xz -9e -T1 | wc -c)
  printf '%-8s %6s %12s %12s %12s %12s %10s\n' "$f" "$files" "$bytes" "${sizes[0]}" "${sizes[1]}" \
    "$xz_size" "${secs[0]}/${secs[1]}"
done
# The libs folder after each filter of FOLDER_CODEC_FILTERS too ("x86 none"),
# for the filters' sizes and decode times beside the trial's choice.
for filter in ${FOLDER_CODEC_FILTERS:-}; do
  i=$tmp/inst/libs-$filter.exe
  "$tool" pack --loader "$loader" --no-startup-prompt --folder "$tmp/src/libs" \
    --run "cmd /c exit 0" --filter "$filter" -o "$i" >/dev/null
  "$tool" info --json "$i" | python3 -c '
import json, sys
t = json.load(sys.stdin)["table"]
open(sys.argv[1] + ".offsets", "w").write("%d %d\n" % (t["setup_data_offset"], t["secondary_data_offset"]))
' "$i"
  echo "libs-$filter $(stat -c %s "$i") bytes"
done
"$tool" info "$tmp/inst/libs-lzma2.exe" | grep "data:" | sed 's/^ */libs-lzma2 /'
"$tool" info "$tmp/inst/python-lzma2.exe" | grep "data:" | sed 's/^ */python-lzma2 /'

[ "$rounds" -gt 0 ] || exit 0
raw=$tmp/raw.txt
if [ "$bits" = 64 ]; then
  FOLDER_CODEC_JOB=1 bash "$0" "$out" "$rounds" 64 "$tmp/inst" > "$raw"
else
  WINE32_PASS="FOLDER_CODEC_JOB" FOLDER_CODEC_JOB=1 \
    wine32_run "$out" 7200 "$0" "$out" "$rounds" 32 "$tmp/inst" > "$raw"
fi
grep -v '^[0-9]' "$raw" || true
python3 - "$raw" <<'EOF'
import statistics, sys
rows = [l.split() for l in open(sys.argv[1]) if l[:1].isdigit()]
by = {}
for r, name, wall, cpu, code in rows:
    by.setdefault(name, {})[int(r)] = (int(wall), int(cpu))
print("%-14s %10s %10s %s" % ("installer", "wall ms", "cpu ms", "(medians; every round's wall)"))
for name in sorted(by):
    w = [by[name][r][0] for r in sorted(by[name])]
    c = [by[name][r][1] for r in sorted(by[name])]
    print("%-14s %10d %10d %s" % (name, statistics.median(w), statistics.median(c), w))
for a_name, b_name in [("python-lzma2", "python-zlib"), ("libs-lzma2", "libs-zlib")] + \
        [("libs-lzma2", n) for n in sorted(by) if n.startswith("libs-") and
         n not in ("libs-lzma2", "libs-zlib")]:
    a, b = by.get(a_name), by.get(b_name)
    if a and b:
        ratios = sorted(a[r][0] / b[r][0] for r in a if r in b)
        print("%s / %s wall, round by round: median %.2f, from %.2f to %.2f" %
              (a_name, b_name, statistics.median(ratios), ratios[0], ratios[-1]))
EOF
