#!/usr/bin/env python3
"""Prints the benchmark table that doc/measurements.md keeps, from the
figures that scripts/bench.sh collected (one `name key=value ...` line
each), then each Wine comparison round by round."""
import math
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
for t in rows.get("throughput", []):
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
rss = {int(r["size"]) // MiB: r for r in rows.get("rss", [])}
if rss:
    small, big = int(rss[16]["peak_kib"]), int(rss[512]["peak_kib"])
    table.append(("Peak resident memory, extraction of 16 MiB", f"{small} KiB", "", "", ""))
    table.append(("Peak resident memory, extraction of 512 MiB", f"{big} KiB",
                  "512 MiB less 16 MiB", f"{big - small:+d} KiB", "< 1024 KiB"))

# Each comparison of a stub with a reference, made round by round: the
# reference's difference over the stub's in the same round.
comparisons = []


def median_interval(values):
    """The median and a distribution-free 95% interval for it: order
    statistics k and n+1-k, k the largest with P(Binomial(n, 1/2) < k) <=
    0.025. None when n is too small for one (fewer than 6)."""
    v = sorted(values)
    n = len(v)
    med = v[n // 2] if n % 2 else (v[n // 2 - 1] + v[n // 2]) / 2
    k, below = 0, 0.0
    while True:
        below_next = below + math.comb(n, k) / 2 ** n
        if below_next > 0.025:
            break
        below, k = below_next, k + 1
    if k == 0:
        return med, None
    return med, (v[k - 1], v[n - k])


def compare(label, stub, ref):
    ratios = [r / s for s, r in zip(stub, ref) if s > 0]
    if not ratios:
        return
    med, ci = median_interval(ratios)
    comparisons.append((label, len(ratios), med, min(ratios), max(ratios), ci))


def wine_rows(bits, label):
    """The stub under Wine: the difference between its runs with a 64 MiB and
    a 1 MiB program (every fixed cost cancels: process starts, the pause,
    the set-up) against the same difference of zlib inflating the two
    streams in one buffer under the same Wine (medians over rounds of each
    round's difference, every round in an order of its own)."""
    if f"wine{bits}" not in rows:
        return
    w = rows[f"wine{bits}"]
    diff = lambda k: float(w[f"{k}-diff"])
    per_round = lambda k: [float(x) for x in w.get(f"{k}-rounds", "").split(",") if x]
    for s, name in (("now", "SetupLdr.exe"), ("before", "SetupLdr.exe before")):
        if f"{s}-diff" not in w:
            continue
        stub = diff(s)
        table.append((f"Wine, {name} ({label}), {w['big_mib']} less {w['small_mib']} MiB "
                      f"(median of {w['runs']})", f"{stub:.0f} ms", "", "", ""))
        if "own-diff" in w:
            own = diff("own")
            table.append(("  same, against the stub's zlib in one buffer", "",
                          f"InflateOnce: {own:.0f} ms", f"{own / stub:.3f}", ">= 0.9"))
        if "libz-diff" in w:
            libz = diff("libz")
            table.append(("  same, against Debian's mingw zlib", "",
                          f"libz.a, one buffer: {libz:.0f} ms", f"{libz / stub:.3f}", "-"))
        if "floor-diff" in w:
            floor = diff("floor")
            table.append(("  same, against the floor: inflate to a file in 64 KiB pieces, delete",
                          "", f"InflateToFile: {floor:.0f} ms", f"{floor / stub:.3f}", ">= 0.95"))
        for ref, ref_name in (("floor", "the floor"), ("own", "stub's zlib, one buffer")):
            if f"{ref}-rounds" not in w:
                continue
            compare(f"{name} ({label}) against {ref_name}, wall time", per_round(s),
                    per_round(ref))
            compare(f"{name} ({label}) against {ref_name}, CPU time", per_round(f"{s}-cpu"),
                    per_round(f"{ref}-cpu"))
    if bits == 64 and "native64" in rows:
        native = float(rows["native64"]["zlib"]) * 1000
        table.append((f"  native zlib, one buffer, {w['big_mib']} MiB", "",
                      f"{native:.0f} ms", "", ""))
    table.append(("  Wine starting a process", f"{w['child_ms']} ms", "", "", ""))
    table.append(("  start to the question and out (1 MiB, no display)",
                  f"{w['prompt_ms']} ms", "", f"{int(w['prompt_ms']) / int(w['child_ms']):.2f} "
                  "x process start", ""))
    table.append(("  temporary files left behind", w["temp_left"], "", "", "0"))


def folder_rows(bits, label):
    """The generic setup program writing a folder under Wine against its
    floor, the same way: the big folder's run less the small one's (1 MB in
    10 files), medians over rounds of each round's difference."""
    f = rows.get(f"folder{bits}")
    if not f:
        return
    if "error" in f:
        table.append((f"Wine, SetupFolder.exe ({label})", f["error"], "", "", ""))
        return
    sf, floor = float(f["sf-diff"]), float(f["ffloor-diff"])
    table.append((f"Wine, SetupFolder.exe ({label}), {f['mb']} MB in {f['files']} files less "
                  f"1 MB in 10 (median of {f['runs']})", f"{sf:.0f} ms", "", "", ""))
    table.append(("  same, against the floor: the same blocks inflated into the same files, "
                  "deleted", "", f"FolderFloor: {floor:.0f} ms", f"{floor / sf:.3f}", "-"))
    table.append(("  files and folders left behind", f["left"], "", "", "0"))
    per_round = lambda k: [float(x) for x in f.get(f"{k}-rounds", "").split(",") if x]
    compare(f"SetupFolder.exe ({label}) against its floor, wall time", per_round("sf"),
            per_round("ffloor"))
    compare(f"SetupFolder.exe ({label}) against its floor, CPU time", per_round("sf-cpu"),
            per_round("ffloor-cpu"))


wine_rows(64, "x86_64 twin")
where = rows.get("wine32", {}).get("where", "native")
wine_rows(32, "i686" + (", emulated machine" if where == "emulated" else ""))
folder_rows(64, "x86_64 twin")
folder_rows(32, "i686" + (", emulated machine" if where == "emulated" else ""))
if "check" in rows:
    c = rows["check"]
    length = max(int(i["length"]) for i in rows["installer"])
    table.append((f"Check phase alone, {length // MiB} MiB installer "
                  f"(median of {c['runs']})", f"{float(c['median_us']):.0f} us",
                  f"{c['reads']} reads, {c['bytes']} bytes",
                  f"secondary read: {c['secondary_read']}, program read: {c['program_read']}",
                  "no, no"))
if "identity" in rows:
    i = rows["identity"]
    table.append((f"sfxtool: icon group of {i['group_entries']} entries among {i['icons']} icons "
                  f"(best of {i['runs']})", f"{float(i['best_ms']):.1f} ms", "", "", "-"))
s = rows["size"]
if "stub32" in s:
    table.append(("Stub size, SetupLdr.exe (i686)", f"{s['stub32']} bytes", "40 KiB = 40960",
                  f"{int(s['stub32']) / 40960:.3f}", "<= 40960; then 32768"))
if "stub64" in s:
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

if comparisons:
    print("\nRound by round (reference's difference over the stub's in the same round;"
          " 95% interval of the median, distribution-free):")
    for label, n, med, lo, hi, ci in comparisons:
        if ci is None:
            verdict = "too few rounds for an interval (6 at least)"
        else:
            width = ci[1] - ci[0]
            # Rounds for an interval 0.03 wide, were the spread the same:
            # the width shrinks as one over the square root of the rounds.
            need = math.ceil(n * (width / 0.03) ** 2)
            verdict = (f"interval {ci[0]:.3f} to {ci[1]:.3f}, "
                       + ("a 3% difference shows" if width <= 0.03 else
                          f"too wide to show a 3% difference (about {need} rounds would)"))
        print(f"- {label}: median {med:.3f} of {n} rounds, from {lo:.3f} to {hi:.3f}; {verdict}")
