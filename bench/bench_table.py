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
native = float(rows["native256"]["zlib"]) * 1000


def wine_rows(bits, label, reference):
    """The stub under Wine: its whole run with a program of N MiB (less the
    1500 ms pause) against the stub's own zlib inflating the same stream in
    one buffer under the same Wine, process start, start to the question."""
    w = rows[f"wine{bits}"]
    stub = int(w["installer_ms"]) - 1500
    mib = w["program_mib"]
    if reference:
        table.append((f"Wine, SetupLdr.exe ({label}), {mib} MiB program, wall less 1500 ms",
                      f"{stub} ms", f"native zlib inflate: {native:.0f} ms",
                      f"{native / stub:.3f}", "-"))
    else:
        table.append((f"Wine, SetupLdr.exe ({label}), {mib} MiB program, wall less 1500 ms",
                      f"{stub} ms", "", "", "-"))
    table.append(("  same, against the stub's own zlib under the same Wine", "",
                  f"mingw zlib, one buffer: {w['zlib_ms']} ms",
                  f"{int(w['zlib_ms']) / stub:.3f}", "-"))
    # The loader's own work: its run less its start and its child's, each
    # about one bare process start.
    work = stub - 2 * int(w["child_ms"])
    table.append(("  same, less two process starts", f"{work} ms",
                  f"mingw zlib, one buffer: {w['zlib_ms']} ms",
                  f"{int(w['zlib_ms']) / work:.3f}", "-"))
    table.append(("  Wine starting a process (the child alone; the run starts two)",
                  f"{w['child_ms']} ms", "", "", ""))
    table.append(("  start to the question and out (1 MiB, no display)",
                  f"{w['prompt_ms']} ms", "", f"{int(w['prompt_ms']) / int(w['child_ms']):.2f} "
                  "x process start", ""))
    table.append(("  temporary files left behind", w["temp_left"], "", "", "0"))


wine_rows(64, "x86_64 twin", True)
where = rows["wine32"].get("where", "native")
wine_rows(32, "i686" + (", emulated machine: ratios only" if where == "emulated" else ""),
          False)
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
