#!/usr/bin/env python3
"""Prints the benchmark table that README.md keeps, from the figures that
scripts/bench.sh collected (one `name key=value ...` line each)."""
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
native = float(rows["native64"]["zlib"]) * 1000


def wine_rows(bits, label):
    """The stub under Wine: the difference between its runs with a 64 MiB and
    a 1 MiB program (every fixed cost cancels: process starts, the pause,
    the set-up) against the same difference of zlib inflating the two
    streams in one buffer under the same Wine (medians over rounds of each
    round's difference, every round in an order of its own)."""
    w = rows[f"wine{bits}"]
    span = f"{int(w['big_mib']) - int(w['small_mib'])} MiB"
    diff = lambda k: float(w[f"{k}-diff"])
    own, libz = diff("own"), diff("libz")
    for s, name in (("now", "SetupLdr.exe"), ("before", "SetupLdr.exe before")):
        if f"{s}-diff" not in w:
            continue
        stub = diff(s)
        table.append((f"Wine, {name} ({label}), {w['big_mib']} less {w['small_mib']} MiB "
                      f"(median of {w['runs']})", f"{stub:.0f} ms",
                      f"stub's zlib, one buffer: {own:.0f} ms", f"{own / stub:.3f}", ">= 0.9"))
        table.append(("  same, against Debian's mingw zlib", "",
                      f"libz.a, one buffer: {libz:.0f} ms", f"{libz / stub:.3f}", "-"))
        if "floor-diff" in w:
            floor = diff("floor")
            table.append(("  same, against the floor: inflate to a file in 64 KiB pieces", "",
                          f"InflateToFile: {floor:.0f} ms", f"{floor / stub:.3f}", ">= 0.95"))
    if bits == 64:
        table.append((f"  native zlib, one buffer, {w['big_mib']} MiB", "",
                      f"{native:.0f} ms", "", ""))
    table.append(("  Wine starting a process", f"{w['child_ms']} ms", "", "", ""))
    table.append(("  start to the question and out (1 MiB, no display)",
                  f"{w['prompt_ms']} ms", "", f"{int(w['prompt_ms']) / int(w['child_ms']):.2f} "
                  "x process start", ""))
    table.append(("  temporary files left behind", w["temp_left"], "", "", "0"))


wine_rows(64, "x86_64 twin")
where = rows["wine32"].get("where", "native")
wine_rows(32, "i686" + (", emulated machine" if where == "emulated" else ""))
c = rows["check"]
length = max(int(i["length"]) for i in rows["installer"])
table.append((f"Check phase alone, {length // MiB} MiB installer "
              f"(median of {c['runs']})", f"{float(c['median_us']):.0f} us",
              f"{c['reads']} reads, {c['bytes']} bytes",
              f"secondary read: {c['secondary_read']}, program read: {c['program_read']}",
              "no, no"))
i = rows["identity"]
table.append((f"sfxtool: icon group of {i['group_entries']} entries among {i['icons']} icons "
              f"(best of {i['runs']})", f"{float(i['best_ms']):.1f} ms", "", "", "-"))
s = rows["size"]
table.append(("Stub size, SetupLdr.exe (i686)", f"{s['stub32']} bytes", "40 KiB = 40960",
              f"{int(s['stub32']) / 40960:.3f}", "<= 40960; then 32768"))
table.append(("Stub size, 64-bit twin", f"{s['stub64']} bytes", "", "", ""))
for k, name in (("before32", "i686"), ("before64", "64-bit twin")):
    if k in s:
        table.append((f"Stub size before, {name}", f"{s[k]} bytes", "", "", ""))

widths = [max(len(r[i]) for r in table) for i in range(5)]
for n, r in enumerate(table):
    print("| " + " | ".join(v.ljust(widths[i]) for i, v in enumerate(r)) + " |")
    if n == 0:
        print("|" + "|".join("-" * (wd + 2) for wd in widths) + "|")
corpus = rows["stream"]["corpus"]
print(f"\nData: zlib level {rows['stream']['level']} streams of {corpus} (real executables).")
