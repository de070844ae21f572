#!/usr/bin/env python3
"""Where the bytes of a linked PE go, from a GNU ld map (-Wl,-Map).

Usage: map_summary.py MAP [--by object|archive|group|section] [--top N]
Sums the input sections kept in each output section by the object (or the
archive) that brought them. Sizes are virtual sizes before file alignment.
"""
import argparse
import collections
import re
import sys

LINE = re.compile(r"^ (\S+)\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(.+)$")
WRAP_HEAD = re.compile(r"^ (\S+)$")
WRAP_TAIL = re.compile(r"^\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(.+)$")
OUT = re.compile(r"^(\.\S+|/\d+)\s*(0x[0-9a-f]+)?")


def short(path):
    m = re.match(r"^(.*/)?([^/(]+)(\((.+)\))?$", path)
    if not m:
        return path, path
    archive = m.group(2)
    member = m.group(4)
    return archive, f"{archive}({member})" if member else archive


GROUPS = [
    ("libstdc++", "C++ library (libstdc++)"),
    ("libz", "zlib"),
    ("libstub_zlib", "zlib"),
    ("libgcc", "libgcc (unwinder, thread helpers)"),
    ("libkernel32", "import thunks"),
    ("libuser32", "import thunks"),
    ("dll stuff", "base relocations"),
    (".res", "resources (icon)"),
]
RUNTIME = ("crt2", "crtbegin", "crtend", "libmingw32", "libmingwex", "libmsvcrt", "libmoldname")


def group(archive):
    for prefix, name in GROUPS:
        if archive.startswith(prefix) or archive.endswith(prefix):
            return name
    if archive.startswith(RUNTIME):
        return "C runtime"
    return "loader code (core, platform, app)"


def parse(lines):
    started = False
    out_section = None
    pending = None
    for line in lines:
        line = line.rstrip("\n")
        if not started:
            started = line.startswith("Linker script and memory map")
            continue
        if line and not line.startswith(" "):
            m = OUT.match(line)
            out_section = m.group(1) if m else None
            pending = None
            continue
        m = LINE.match(line)
        if m:
            yield out_section, m.group(1), int(m.group(3), 16), m.group(4)
            pending = None
            continue
        m = WRAP_HEAD.match(line)
        if m and m.group(1).startswith("."):
            pending = m.group(1)
            continue
        m = WRAP_TAIL.match(line)
        if m and pending:
            yield out_section, pending, int(m.group(2), 16), m.group(3)
        pending = None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("map")
    ap.add_argument("--by", choices=["object", "archive", "group", "section"], default="archive")
    ap.add_argument("--top", type=int, default=40)
    ap.add_argument("--section", help="only this output section (e.g. .text)")
    a = ap.parse_args()
    totals = collections.Counter()
    per_out = collections.Counter()
    with open(a.map, errors="replace") as f:
        for out, _inp, size, path in parse(f):
            if not out or size == 0 or path.startswith("*"):
                continue
            if out in (".debug_info",) or out.startswith(".debug") or out.startswith("/"):
                continue
            if a.section and out != a.section:
                continue
            archive, obj = short(path.strip())
            key = {"object": obj, "archive": archive, "group": group(archive), "section": out}[a.by]
            totals[key] += size
            per_out[out] += size
    width = max((len(k) for k, _ in totals.most_common(a.top)), default=10)
    for key, size in totals.most_common(a.top):
        print(f"{key:<{width}}  {size:>8}")
    print(f"{'total':<{width}}  {sum(totals.values()):>8}")
    if a.by != "section":
        print("per output section: " + ", ".join(f"{k} {v}" for k, v in per_out.most_common()))


if __name__ == "__main__":
    sys.exit(main())
