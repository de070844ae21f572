"""Damaged installers against the real program, drawn from a seed: one
known box or an exact start, and nothing left."""

import os
import random
import shutil
import struct
import subprocess
import time

from cases import case
from harness import Failure, check, read_bytes
from harness.expect import (ERROR_BOX, KNOWN_BOXES, RUN_FAILED, TEMP_FAILED, CaseDir,
                            expect_handover)
from harness.wine import quoted_command, win_path

TABLE_FIELDS = {"TotalLength": 12, "ProgramOffset": 16, "ProgramPackedSize": 20,
                "ProgramSize": 24, "ProgramAdler": 28, "SetupDataOffset": 32,
                "SecondaryDataOffset": 36}


def regions_of(data, table):
    """The payload's regions in a sound installer: name: (start, end)."""
    length = len(data)
    sdo, program = table["SetupDataOffset"], table["ProgramOffset"]
    packed = struct.unpack_from("<i", data, sdo + 12)[0]
    unpacked = struct.unpack_from("<i", data, sdo + 16)[0]
    header_end = sdo + 8 + 16 + (unpacked if packed == -1 else packed)
    return {"secondary": (table["SecondaryDataOffset"], program),
            "program": (program, program + table["ProgramPackedSize"]),
            "setup id": (sdo, sdo + 8),
            "header block": (sdo + 8, header_end),
            "more setup data": (header_end, length - 40),
            "table id": (length - 40, length - 28),
            "table": (length - 40, length)}


MUTATION_KINDS = ["bit flips", "table bytes", "identifiers", "header block", "program stream",
                  "secondary data", "truncation", "appended", "boundary value"]


def must(kind, sound, damaged, table):
    """What the loader must do with a damage of `kind` whatever the bytes:
    "refuse" when it changed what is compared byte for byte (an identifier,
    or where the table is), "start" when it touched nothing that the
    loader reads, else None (bits that deflate ignores, a larger
    ProgramSize and the like leave an installer sound)."""
    if kind == "secondary data":
        return "start"
    if kind in ("truncation", "appended"):
        return "refuse" if len(damaged) != len(sound) else None
    if kind == "identifiers":
        regions = regions_of(sound, table)
        return "refuse" if any(sound[a:b] != damaged[a:b] for a, b in
                               (regions["setup id"], regions["table id"])) else None
    return None


def derive(kind, rng):
    """One damage of `kind`, drawn with rng, written so that it applies to
    any sound installer: bytes xored at offsets within a region, the end cut
    off, bytes appended, or a table field set."""
    spot = lambda region: (region, rng.randrange(1 << 20))
    if kind == "bit flips":
        region = rng.choice(["secondary", "program", "setup id", "header block",
                             "more setup data", "table"])
        return {"kind": kind, "xor": [(*spot(region), 1 << rng.randrange(8))
                                      for _ in range(rng.randint(1, 3))]}
    if kind in ("table bytes", "identifiers", "header block", "program stream", "secondary data"):
        regions = {"table bytes": ["table"], "identifiers": ["setup id", "table id"],
                   "header block": ["header block"], "program stream": ["program"],
                   "secondary data": ["secondary"]}[kind]
        return {"kind": kind, "xor": [(*spot(rng.choice(regions)), rng.randint(1, 255))
                                      for _ in range(rng.randint(1, 4))]}
    if kind == "truncation":
        return {"kind": kind, "cut": rng.choice([1, 39, 40, 41, rng.randint(1, 1 << 20)])}
    if kind == "appended":
        return {"kind": kind,
                "append": bytes(rng.randrange(256) for _ in range(rng.choice([1, 7, 40, 1000])))}
    value = rng.choice([0, 1, -1, 0x7FFFFFFF, -0x80000000, "end", "end-40", "end+1", "end-1"])
    return {"kind": kind, "field": (rng.choice(sorted(TABLE_FIELDS)), value)}


def apply_damage(data, table, damage):
    """The installer `data` (sound, with `table`) with `damage` done to it.
    Offsets wrap within their region; a cut leaves the loader's own image."""
    out = bytearray(data)
    regions = regions_of(data, table)
    for region, offset, mask in damage.get("xor", []):
        start, end = regions[region]
        out[start + offset % (end - start)] ^= mask
    if "cut" in damage:
        keep = max(table["SecondaryDataOffset"], len(out) - damage["cut"] % (len(out) + 1))
        del out[keep:]
    out += damage.get("append", b"")
    if "field" in damage:
        name, value = damage["field"]
        if isinstance(value, str):
            value = len(data) + int(value[3:] or 0)
        struct.pack_into("<I", out, len(out) - 40 + TABLE_FIELDS[name], value & 0xFFFFFFFF)
    return bytes(out)


# Installers that once showed a fault, kept as derivations of the sound one.
MUTATION_REGRESSIONS = []


def oracle(h, paths):
    """What the loader's own rules (the core on the test fake) say of each
    installer: "started", "quiet" or the box's text."""
    r = subprocess.run([h.native("e2e_oracle"), *paths], capture_output=True, timeout=300)
    check(r.returncode == 0, f"e2e_oracle: {r.stderr.decode(errors='replace')}")
    lines = r.stdout.decode().splitlines()
    check(len(lines) == len(paths), f"e2e_oracle gave {len(lines)} answers for {len(paths)}")
    return [bytes.fromhex(line[4:]) if line.startswith("box ") else line for line in lines]


def same_box(expected, shown):
    """The box the rules give against the one shown; a system text (the
    fake's is not Windows') is compared up to its code."""
    for lead in (TEMP_FAILED, RUN_FAILED):
        if expected.startswith(lead):
            code = expected[:expected.index(b": ", len(lead)) + 2]
            return shown.startswith(code)
    return shown == expected


def keep_finding(folder, seed, path, damage, message, run, shown=None):
    """Keeps a finding for replay: the installer as run and what was seen
    (`shown`: the boxes, when not the loader's alone)."""
    os.makedirs(folder, exist_ok=True)
    try:
        shown, exit_code = run.boxes if shown is None else shown, run.exit_code
    except (AttributeError, Failure) as e:
        shown, exit_code = f"unknown ({e})", None
    name = os.path.splitext(os.path.basename(path))[0]
    shutil.copyfile(path, os.path.join(folder, f"{seed}-{name}.exe"))
    with open(os.path.join(folder, f"{seed}-{name}.txt"), "w") as f:
        f.write(f"seed {seed}\ndamage {damage!r}\nexit code {exit_code}\nboxes {shown!r}\n"
                f"finding {message}\n")


def lane():
    """Which of a seed's installers this run takes: E2E_MUTATION_LANE="j/k"
    runs those whose number is j modulo k, so that k runs side by side share
    one seed's list (and each number keeps its own damage)."""
    j, _, k = os.environ.get("E2E_MUTATION_LANE", "0/1").partition("/")
    return lambda i: i % int(k) == int(j)


# Installers written, checked against the rules and run this many at a time,
# so that a long run needs no more room than a short one.
BATCH = 200


@case("damaged installers (seeded: E2E_MUTATIONS, E2E_SEED) against the real program: one known box or an exact start, nothing left")
def mutations(h):
    count = int(os.environ.get("E2E_MUTATIONS", "40"))
    seed = int(os.environ.get("E2E_SEED") or random.SystemRandom().randrange(1 << 32))
    # Where each finding's installer and account are kept, when set.
    kept = os.environ.get("E2E_FINDINGS")
    # A long run may be given an end (Unix time): no installer starts after it.
    until = float(os.environ.get("E2E_MUTATIONS_UNTIL") or "inf")
    print(f"     seed {seed}, {count} mutations and {len(MUTATION_REGRESSIONS)} kept ones "
          f"(E2E_SEED={seed} E2E_MUTATIONS={count} repeats them)", flush=True)
    c = CaseDir(h, "mutations")
    sound_path, table = c.installer(name="sound.exe")
    sound = read_bytes(sound_path)
    program = read_bytes(h.setupprog)
    damages = [dict(d, kind=f"kept: {d['kind']}") for d in MUTATION_REGRESSIONS]
    damages += [derive(MUTATION_KINDS[i % len(MUTATION_KINDS)], random.Random(f"{seed}:{i}"))
                for i in range(count)]
    mine = lane()
    # Each installer keeps its number in the seed's list, lane or not.
    numbers = [i for i in range(len(damages)) if mine(i)]
    damages = [damages[i] for i in numbers]

    copy = os.path.join(c.path, "copy.bin")
    boxes, kinds, started, findings = {}, {}, 0, []
    began = time.monotonic()
    done = 0
    for first in range(0, len(damages), BATCH):
        paths = []
        for i in range(first, min(first + BATCH, len(damages))):
            paths.append(os.path.join(c.path, f"m{numbers[i]:05}.exe"))
            with open(paths[-1], "wb") as f:
                f.write(apply_damage(sound, table, damages[i]))
        expected = oracle(h, paths)
        for damage, path, rule in zip(damages[first:], paths, expected):
            if time.time() > until:
                break
            done += 1
            c.forget()
            if os.path.exists(copy):
                os.remove(copy)
            kinds[damage["kind"]] = kinds.get(damage["kind"], 0) + 1
            run = None
            try:
                run = c.run(quoted_command(path), c.env(E2E_SELF_COPY=win_path(copy).encode()))
                shown = run.boxes
                check(len(shown) <= 1, f"{len(shown)} boxes: {shown!r}")
                if shown:
                    caption, text, style = shown[0]
                    boxes[text] = boxes.get(text, 0) + 1
                    check((caption, style) == ERROR_BOX, f"box {shown[0]!r}")
                    check(any(p.fullmatch(text) for p in KNOWN_BOXES), f"unknown box text {text!r}")
                required = must(damage["kind"].replace("kept: ", ""), sound, read_bytes(path), table)
                check(required != "refuse" or c.received() is None, "the program was started")
                check(required != "start" or c.received() is not None, "the program was not started")
                if c.received() is None:
                    check(rule != "started", "the rules start the program; it was not started"
                                             + (f" (box {shown[0][1]!r})" if shown else ""))
                    if rule != "quiet":
                        check(shown and same_box(rule, shown[0][1]),
                              f"box {shown[0][1] if shown else None!r}, the rules give {rule!r}")
                else:
                    started += 1
                    check(rule == "started", f"the program was started; the rules give {rule!r}")
                    check(not shown, f"a box after the start: {shown!r}")
                    check(os.path.exists(copy) and read_bytes(copy) == program,
                          "the program started is not the one packed")
                    # The two offsets of the damaged table, whatever they became.
                    setup_data, secondary = struct.unpack_from("<ii", read_bytes(path), -8)
                    expect_handover(c, {"SetupDataOffset": setup_data,
                                        "SecondaryDataOffset": secondary}, c.tmp, path, b"")
            except Failure as e:
                findings.append(f"{os.path.basename(path)} {damage!r}: {e}")
                if kept:
                    keep_finding(kept, seed, path, damage, e, run)
                # A finding may leave files behind: the next run starts clean.
                for name in os.listdir(c.tmp):
                    target = os.path.join(c.tmp, name)
                    (shutil.rmtree if os.path.isdir(target) else os.remove)(target)
            if len(damages) > BATCH and done % 50 == 0:
                print(f"     {done} run in {time.monotonic() - began:.0f} s, "
                      f"{len(findings)} findings", flush=True)
        for path in paths:
            os.remove(path)
        if done < min(first + BATCH, len(damages)):
            print(f"     stopped at the end given (E2E_MUTATIONS_UNTIL), after {done}", flush=True)
            break
    took = time.monotonic() - began
    print(f"     {done} installers run in {took:.0f} s; started {started}; "
          f"by kind: {', '.join(f'{k} {n}' for k, n in sorted(kinds.items()))}")
    for text, n in sorted(boxes.items(), key=lambda item: -item[1]):
        print(f"     {n:5}  {text.decode('cp1252')!r}")
    for finding in findings:
        print(f"     finding: {finding}")
    check(not findings, f"{len(findings)} of {done} installers broke a rule "
                      f"(seed {seed}; listed above)")
