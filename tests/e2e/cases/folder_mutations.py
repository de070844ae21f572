"""Damaged folder installers, drawn from a seed, through the loader and the
generic setup program: either the command runs on exactly the files packed,
or one known box and the program's failure code (the loader's own box and
exit code when the loader refuses first); nothing left."""

import os
import random
import re
import shutil
import struct
import subprocess
import time
import zlib

from cases import case
from cases.folder import BAD_NAME, FOLDER_FAILED, NOT_FOUND, child_boxes, pack, probe_record
from cases.mutations import keep_finding, lane, oracle, same_box
from harness import Failure, check, read_bytes
from harness.expect import DAMAGED, ERROR_BOX, KNOWN_BOXES, LOADER_FAILED, CaseDir, listing
from harness.wine import quoted_command, win_path

# Every text the generic program's box can show: the loader's and its own.
FOLDER_BOXES = KNOWN_BOXES + [re.compile(re.escape(t) + rb"(\.\r\n\r\nErreur -?[0-9]+: .*)?", re.S)
                              for t in (
    BAD_NAME, NOT_FOUND,
    b"Impossible de cr\xe9er le dossier des fichiers d'installation. Installation abandonn\xe9e",
    b"Impossible de cr\xe9er un fichier d'installation. Installation abandonn\xe9e",
    b"Impossible de lancer la commande de l'installation. Installation abandonn\xe9e")]

COMMAND = b"bin\\probe.exe /m"
# The probe's own exit code, passed back through both programs.
PROBE_EXIT = 7
DATA_BLOCK = 16 << 20


def folder_files(h, spanning):
    """{name: bytes} of the author's folder; `spanning` adds a file that
    crosses the first data block's end."""
    noise = random.Random(44)
    files = {
        "bin/probe.exe": read_bytes(h.helper("e2e_folderprobe.exe")),
        "data/a.txt": b"alpha\r\n",
        "data/empty.bin": b"",
        "data/sub/b.bin": noise.randbytes(3000),
        "donn\u00e9es/\u00e9t\u00e9.txt": "\u00e9t\u00e9\r\n".encode(),
        "donn\u00e9es/zz.txt": b"zz" * 500,
    }
    if spanning:
        files["data/span.bin"] = bytes(range(256)) * ((DATA_BLOCK + 4096) // 256)
    return files


# Names that the rules refuse, put in place of an entry's: those the name
# rules name, two that clash by case with another entry's, and one whose
# folder is not listed.
BAD_NAMES = [b"", b"/x", b"a//b", b"./a", b"../a", b"data/../../a", b"a\\b", b"C:a", b"a:b",
             b"a\x01b", b"a<b", b'a"b', b"a|b", b"a?b", b"a*b", b"a.", b"a ", b"data/sub./b",
             b"CON", b"nul.txt", b"COM1", b"LPT9.log", b"com\xc2\xb9", b"CONIN$", b"aux .txt",
             b"\xff", b"a\xc0\xaf", b"\xed\xa0\x80", b"a" * 1025, b"data/A.TXT",
             b"donn\xc3\xa9es/\xc3\x89T\xc3\x89.TXT", b"nowhere/b.bin"]

# Commands put in place of the author's, with what they must give: the
# probe's command line after its full path, or the box.
LONGEST = COMMAND + b" " + b"x" * (8191 - len(COMMAND) - 1)
COMMANDS = [(b"bin\\probe /other arg", b" /other arg"),
            (b'"bin\\probe.exe" "a b"', b' "a b"'),
            (LONGEST, LONGEST[len(b"bin\\probe.exe"):]), (LONGEST + b"x", DAMAGED),
            (b"bin\\nothere.exe /m", NOT_FOUND), (b"bin\\..\\..\\probe.exe", NOT_FOUND),
            (b"\\probe.exe", NOT_FOUND), (b"C:probe.exe", NOT_FOUND),
            (b"nothere-at-all", NOT_FOUND)]

FOLDER_KINDS = ["bit flips", "block bytes", "block fields", "manifest fields", "names", "sizes",
                "command", "cut data"]


def folder_derive(kind, rng):
    """One damage of `kind`, drawn with rng, that applies to either sound
    installer: positions wrap within what they name."""
    d = {"kind": kind, "spanning": rng.random() < 0.2}
    pick = lambda: rng.randrange(1 << 16)
    if kind in ("bit flips", "block bytes"):
        d["block"] = pick()
        d["xor"] = [(rng.randrange(1 << 24), 1 << rng.randrange(8) if kind == "bit flips"
                     else rng.randint(1, 255)) for _ in range(rng.randint(1, 3))]
    elif kind == "block fields":
        d.update(block=pick(), field=rng.choice([4, 8, 12]), fix=rng.random() < 0.75,
                 value=rng.choice([0, 1, -1, -2, 0x7FFFFFFF, "+1", "-1", DATA_BLOCK,
                                   DATA_BLOCK + 1]))
    elif kind == "manifest fields":
        d.update(field=rng.choice(["magic", "version", "command length", "count", "data size",
                                   "kind", "name length", "size", "adler"]),
                 entry=pick(), value=rng.choice([0, 1, "max", "top", "+1", "-1", 1 << 40,
                                                  (1 << 40) + 1, rng.randrange(1 << 32)]))
    elif kind == "names":
        d.update(entry=pick(), name=rng.choice(BAD_NAMES))
    elif kind == "sizes":
        d.update(entry=pick(), other=pick(), sum=rng.random() < 0.5,
                 how=rng.choice(["+1", "-1", "zero", "huge", "swap", "adler"]))
    elif kind == "command":
        d["command"] = rng.randrange(len(COMMANDS))
    else:
        d.update(at=rng.randrange(1 << 24), cut=rng.choice([1, 16, 17, rng.randint(2, 5000)]))
    return d


def blocks_of(data):
    """(start, end) of every checksummed block of the setup data: the
    header record, the manifest, then the data."""
    at = struct.unpack_from("<i", data, len(data) - 8)[0] + 8
    out = []
    while at < len(data) - 40:
        packed, unpacked = struct.unpack_from("<ii", data, at + 4)
        end = at + 16 + (unpacked if packed == -1 else packed)
        out.append((at, end))
        at = end
    return out


def manifest_of(data):
    start, end = blocks_of(data)[1]
    packed = struct.unpack_from("<i", data, start + 4)[0]
    raw = data[start + 16:end]
    return raw if packed == -1 else zlib.decompress(raw)


def fields_of(m):
    """{field: (offset, width)} of a manifest, and its entries as
    {"at", "kind", "name"} (files also "size" at)."""
    # Version 2 has the codec (u8), the filter (u8), the dictionary and the
    # block size (u32 each) before the command.
    base = 22 if struct.unpack_from("<I", m, 8)[0] == 2 else 12
    command = struct.unpack_from("<I", m, base)[0]
    fields = {"magic": (0, 8), "version": (8, 4), "command length": (base, 4),
              "count": (base + 4 + command, 4), "data size": (base + 8 + command, 8)}
    at, entries = base + 16 + command, []
    for _ in range(struct.unpack_from("<I", m, base + 4 + command)[0]):
        n = struct.unpack_from("<I", m, at + 1)[0]
        e = {"at": at, "kind": m[at], "name": bytes(m[at + 5:at + 5 + n])}
        at += 5 + n
        if e["kind"] == 0:
            e["size"] = at
            at += 12
        entries.append(e)
    return fields, entries


def with_manifest(data, m):
    """The installer with its manifest block written again, stored."""
    start, end = blocks_of(data)[1]
    fields = struct.pack("<iiI", -1, len(m), zlib.adler32(m))
    out = bytearray(data[:start] + struct.pack("<I", zlib.adler32(fields)) + fields + m + data[end:])
    struct.pack_into("<i", out, len(out) - 40 + 12, len(out))
    return bytes(out)


def set_int(buf, at, width, value):
    old = int.from_bytes(buf[at:at + width], "little")
    top = (1 << 8 * width) - 1
    value = {"max": top, "top": 1 << (8 * width - 1), "+1": old + 1, "-1": old - 1}.get(value, value)
    buf[at:at + width] = (value & top).to_bytes(width, "little")


def folder_damage(data, d):
    """The sound installer `data` with the damage `d` done to it."""
    kind = d["kind"].replace("kept: ", "")
    blocks = blocks_of(data)
    out = bytearray(data)
    if kind == "bit flips":
        start, end = blocks[0][0] - 8, len(data) - 40
        for offset, mask in d["xor"]:
            out[start + offset % (end - start)] ^= mask
        return bytes(out)
    if kind == "block bytes":
        start, end = blocks[d["block"] % len(blocks)]
        for offset, mask in d["xor"]:
            out[start + offset % (end - start)] ^= mask
        return bytes(out)
    if kind == "block fields":
        start, _ = blocks[d["block"] % len(blocks)]
        set_int(out, start + d["field"], 4, d["value"])
        if d["fix"]:
            struct.pack_into("<I", out, start, zlib.adler32(bytes(out[start + 4:start + 16])))
        return bytes(out)
    if kind == "cut data":
        start, end = blocks[2][0], len(data) - 40
        at = start + d["at"] % (end - start)
        del out[at:min(at + d["cut"], end)]
        struct.pack_into("<i", out, len(out) - 40 + 12, len(out))
        return bytes(out)
    m = bytearray(manifest_of(data))
    fields, entries = fields_of(m)
    files = [e for e in entries if e["kind"] == 0]
    if kind == "manifest fields":
        name = d["field"]
        if name in fields:
            at, width = fields[name]
        else:
            pool = files if name in ("size", "adler") else entries
            e = pool[d["entry"] % len(pool)]
            at, width = {"kind": (e["at"], 1), "name length": (e["at"] + 1, 4),
                         "size": (e.get("size"), 8), "adler": ((e.get("size") or 0) + 8, 4)}[name]
        set_int(m, at, width, d["value"])
    elif kind == "names":
        k = d["entry"] % len(entries)
        # A name that differs from the entry's own by case alone renames it.
        if d["name"].decode(errors="replace").upper() == entries[k]["name"].decode().upper():
            k = (k + 1) % len(entries)
        e = entries[k]
        n = len(e["name"])
        m[e["at"] + 1:e["at"] + 5 + n] = struct.pack("<I", len(d["name"])) + d["name"]
    elif kind == "sizes":
        e = files[d["entry"] % len(files)]
        size, adler = struct.unpack_from("<QI", m, e["size"])
        if d["how"] == "adler":
            struct.pack_into("<I", m, e["size"] + 8, adler ^ 0x10001)
        else:
            other = files[d["other"] % len(files)]
            new = {"+1": size + 1, "-1": size - 1, "zero": 0, "huge": (1 << 40) + 1,
                   "swap": struct.unpack_from("<Q", m, other["size"])[0]}[d["how"]]
            struct.pack_into("<Q", m, e["size"], new & ((1 << 64) - 1))
            if d["how"] == "swap":
                struct.pack_into("<Q", m, other["size"], size)
            if d["sum"]:
                at = fields["data size"][0]
                set_int(m, at, 8, struct.unpack_from("<Q", m, at)[0] + new - size)
    else:
        command = COMMANDS[d["command"]][0]
        at = fields["command length"][0]
        m[at:at + 4 + struct.unpack_from("<I", m, at)[0]] = struct.pack("<I", len(command)) + command
    return with_manifest(data, bytes(m))


def expected_of(d, sound, damaged):
    """What the generic program must do with a damage that its installer's
    bytes decide alone: a box's text, the probe's command line after its
    path, or None (the tool's verdict decides)."""
    kind = d["kind"].replace("kept: ", "")
    # A manifest whose magic changed is no manifest to the tool, which then
    # takes the installer for a one-program one and finds it sound.
    rules = {"names": BAD_NAME, "sizes": DAMAGED, "magic": DAMAGED}
    key = d["field"] if kind == "manifest fields" else kind
    if key not in rules and kind != "command" or manifest_of(damaged) == manifest_of(sound):
        return None
    # A name past the manifest's limit is refused with the manifest, as damage.
    if kind == "names" and len(d["name"]) > 1024:
        return DAMAGED
    return rules.get(key) or COMMANDS[d["command"]][1]


def verdicts(h, paths):
    """True for each installer that `sfxtool verify` finds sound."""
    out = []
    for path in paths:
        r = subprocess.run([h.sfxtool, "verify", path], capture_output=True, timeout=120)
        check(r.returncode in (0, 1), f"sfxtool verify {path}: {r.returncode} {r.stderr!r}")
        out.append(r.returncode == 0)
    return out


FOLDER_MUTATION_REGRESSIONS = [
    # The header block claiming 0x7FFFFFFF bytes, its checksum made right:
    # the shipped stub allocated them first and showed "Out of memory.".
    {"kind": "block fields", "spanning": False, "block": 6348, "field": 8, "fix": True,
     "value": 0x7FFFFFFF},
]


@case("damaged folder installers (seeded: E2E_FOLDER_MUTATIONS, E2E_SEED) through the loader and the generic program: the command on exactly the files packed, or one known box and its exit code; nothing left")
def folder_mutations(h):
    count = int(os.environ.get("E2E_FOLDER_MUTATIONS", "5"))
    seed = int(os.environ.get("E2E_SEED") or random.SystemRandom().randrange(1 << 32))
    kept = os.environ.get("E2E_FINDINGS")
    until = float(os.environ.get("E2E_MUTATIONS_UNTIL") or "inf")
    mine = lane()
    print(f"     seed {seed}, {count} folder mutations and {len(FOLDER_MUTATION_REGRESSIONS)} "
          f"kept ones (E2E_SEED={seed} E2E_FOLDER_MUTATIONS={count} repeats them)", flush=True)
    c = CaseDir(h, "folder mutations")
    sound, intact = {}, {}
    for spanning in (False, True):
        source = os.path.join(c.path, f"source{int(spanning)}")
        files = folder_files(h, spanning)
        for name, data in files.items():
            os.makedirs(os.path.dirname(os.path.join(source, name)), exist_ok=True)
            with open(os.path.join(source, name), "wb") as f:
                f.write(data)
        # The small folder in LZMA2 after the x86-64 address filter, the
        # spanning one in zlib, whose 16 MiB data blocks it crosses: both
        # codecs and the filter that the generic program undoes are damaged.
        path = pack(h, c, source, COMMAND.decode(), codec="zlib" if spanning else "x86-64")
        sound[spanning] = read_bytes(path)
        os.remove(path)
        shutil.rmtree(source)
        intact[spanning] = {n: (len(b), zlib.adler32(b)) for n, b in files.items()}
    check(len(blocks_of(sound[True])) == 4, "the spanning folder is not in two data blocks")
    # The kinds in turn, from a place that the seed chooses.
    first_kind = seed % len(FOLDER_KINDS)
    damages = [dict(d, kind=f"kept: {d['kind']}") for d in FOLDER_MUTATION_REGRESSIONS]
    damages += [folder_derive(FOLDER_KINDS[(first_kind + i) % len(FOLDER_KINDS)],
                              random.Random(f"folder:{seed}:{i}")) for i in range(count)]
    ours = [i for i in range(len(damages)) if mine(i)]

    probe = os.path.join(c.path, "probe.txt")
    env = {"TMP": win_path(c.tmp).encode(), "TEMP": win_path(c.tmp).encode(),
           "E2E_PROBE": win_path(probe).encode(), "E2E_EXIT_CODE": str(PROBE_EXIT).encode()}
    boxes, kinds, ran, findings, done = {}, {}, 0, [], 0
    began = time.monotonic()
    for first in range(0, len(ours), 100):
        batch = ours[first:first + 100]
        paths = []
        for i in batch:
            paths.append(os.path.join(c.path, f"f{i:05}.exe"))
            with open(paths[-1], "wb") as f:
                f.write(folder_damage(sound[damages[i]["spanning"]], damages[i]))
        rules = oracle(h, paths)
        sounds = verdicts(h, paths)
        for i, path, rule, verified in zip(batch, paths, rules, sounds):
            if time.time() > until:
                break
            done += 1
            d = damages[i]
            kinds[d["kind"]] = kinds.get(d["kind"], 0) + 1
            if os.path.exists(probe):
                os.remove(probe)
            run = shown = None
            try:
                before = listing([c.tmp, *h.wine_temps])
                run = h.launch(c.path, quoted_command(path), env,
                               timeout=240 if h.emulated else 60)
                after = listing([c.tmp, *h.wine_temps])
                check(after == before, f"left behind: {sorted(after - before)}")
                shown = run.boxes + child_boxes(run)
                check(len(shown) <= 1, f"{len(shown)} boxes: {shown!r}")
                for caption, text, style in shown:
                    boxes[text] = boxes.get(text, 0) + 1
                    check((caption, style) == ERROR_BOX, f"box {shown[0]!r}")
                    check(any(p.fullmatch(text) for p in FOLDER_BOXES), f"unknown box {text!r}")
                if rule != "started":
                    # The loader refused it: its own box, and no second program.
                    check(run.exit_code == LOADER_FAILED and run.boxes and
                          same_box(rule, run.boxes[0][1]),
                          f"exit {run.exit_code:#x}, boxes {shown!r}; the loader's rules give {rule!r}")
                    check(not os.path.exists(probe), "the command ran")
                    continue
                check(not run.boxes, f"the loader showed {run.boxes!r}")
                want = expected_of(d, sound[d["spanning"]], read_bytes(path))
                runs = verified if want is None else want not in (BAD_NAME, NOT_FOUND, DAMAGED)
                check(want not in (BAD_NAME, DAMAGED) or not verified or d.get("field") == "magic",
                      "sfxtool verify finds sound what the rules refuse")
                if runs:
                    ran += 1
                    check(run.exit_code == PROBE_EXIT and not shown,
                          f"exit {run.exit_code:#x}, boxes {shown!r}; the command should have run"
                          + ("" if verified else " (though sfxtool verify refuses it)"))
                    got = probe_record(probe)
                    files = intact[d["spanning"]]
                    folders = {n.rsplit("/", k)[0] for n in files for k in range(1, n.count("/") + 1)}
                    check(got["file"] == files and got["dir"] == folders,
                          f"the command saw {sorted(got['file'].items())!r}, {sorted(got['dir'])!r}")
                    tail = b" /m" if want is None else want
                    line = f'"{got["cwd"]}\\bin\\probe.exe"'.encode() + tail
                    check(got["line"].encode() == line, f"command line {got['line']!r}")
                else:
                    check(not os.path.exists(probe), "the command ran")
                    check(run.exit_code == FOLDER_FAILED and len(shown) == 1,
                          f"exit {run.exit_code:#x}, boxes {shown!r}; expected one box and "
                          f"{FOLDER_FAILED:#x}" + (" (though sfxtool verify finds it sound)"
                                                   if verified else ""))
                    check(want is None or shown[0][1] == want,
                          f"box {shown[0][1]!r}, expected {want!r}")
            except Failure as e:
                findings.append(f"{os.path.basename(path)} {d!r}: {e}")
                if kept:
                    keep_finding(kept, seed, path, d, e, run, shown)
                for name in os.listdir(c.tmp):
                    target = os.path.join(c.tmp, name)
                    (shutil.rmtree if os.path.isdir(target) else os.remove)(target)
            if len(ours) > 20 and done % 50 == 0:
                print(f"     {done} folder installers run in {time.monotonic() - began:.0f} s "
                      f"so far, {len(findings)} findings", flush=True)
        for path in paths:
            os.remove(path)
        if done < min(first + 100, len(ours)):
            print(f"     stopped at the end given (E2E_MUTATIONS_UNTIL), after {done}", flush=True)
            break
    print(f"     {done} folder installers run in {time.monotonic() - began:.0f} s; the command "
          f"ran {ran}; by kind: {', '.join(f'{k} {n}' for k, n in sorted(kinds.items()))}")
    for text, n in sorted(boxes.items(), key=lambda item: -item[1]):
        print(f"     {n:5}  {text.decode('cp1252')!r}")
    for finding in findings:
        print(f"     finding: {finding}")
    check(not findings, f"{len(findings)} of {done} folder installers broke a rule "
                        f"(seed {seed}; listed above)")
