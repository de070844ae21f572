"""An installer that carries a folder of files and a command: the generic
setup program writes the files into a new folder inside the loader's
private folder, runs the command there, passes its exit code back through
the loader and leaves nothing behind; a damaged or crafted installer ends
in its box (or, unseen, its event-log entry) with its own exit code."""

import os
import re
import shutil
import struct
import subprocess
import zlib

from cases import case
from harness import Skip, check, row
from harness.expect import DAMAGED, CaseDir, listing
from harness.relay import CALL, parse_args
from harness.wine import quoted_command, win_path

from cases.unattended import wine_string

FOLDER_FAILED = 0x53460001
BAD_NAME = (b"Le programme d'installation contient un nom de fichier refus\xe9. "
            b"Veuillez vous procurer une nouvelle copie du programme.")
STATION = "E2EService"
EVENT_LINE = re.compile(rb"^([0-9a-f]+):[0-9a-f]+:(err|warn):eventlog:ReportEventW (.*)$")
CYRILLIC = "\u0417\u0430\u0433\u0440\u0443\u0437\u043a\u0438"  # Загрузки
POLISH = "\u0142\u00f3d\u017a.txt"                               # łódź.txt


def make_folder(h, root, large):
    """The author's folder: nested folders, names outside the ANSI code
    page, an empty file, an empty folder, a large file, the probe as the
    command. Returns {relative name: bytes} of its files."""
    files = {
        "bin/probe.exe": open(h.helper("e2e_folderprobe.exe"), "rb").read(),
        "data/deep/er/held.txt": b"held at clean-up\r\n",
        "data/empty.bin": b"",
        "data/large.bin": bytes((i * 7 + (i >> 13)) & 0xFF for i in range(large)),
        f"{CYRILLIC}/{POLISH}": "\u017c\u00f3\u0142w".encode(),
    }
    for name, data in files.items():
        path = os.path.join(root, *name.split("/"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
    os.makedirs(os.path.join(root, "empty folder"))
    return files


def codecs(h):
    """The codings of the folder's data that a case runs with: LZMA2 (the
    default) and LZMA2 after the x86-64 address filter everywhere, zlib too
    on the twin."""
    return ["lzma2", "x86-64"] if h.emulated else ["lzma2", "x86-64", "zlib"]


def pack(h, c, folder, command, codec="lzma2", name="product.exe"):
    out = os.path.join(c.path, name)
    coding = ["--compression", "lzma2", "--filter", "x86-64"] if codec == "x86-64" else \
        ["--compression", codec]
    r = subprocess.run([h.sfxtool, "pack", "--loader", h.stub, "--no-startup-prompt", "--folder",
                        folder, "--run", command, *coding, "-o", out],
                       capture_output=True, timeout=300)
    check(r.returncode == 0, f"pack failed: {r.stderr.decode(errors='replace')}")
    return out


def probe_record(path):
    check(os.path.exists(path), "the command did not run")
    items = {"dir": set(), "file": {}}
    with open(path, "rb") as f:
        for line in f.read().decode("utf-8").splitlines():
            key, _, value = line.partition("=")
            if key == "file":
                name, size, adler = value.rsplit("|", 2)
                items["file"][name] = (int(size), int(adler))
            elif key == "dir":
                items["dir"].add(value)
            else:
                items[key] = value
    return items


def child_boxes(run):
    """(caption, text, style) of every box of another process than the
    loader: the generic setup program's."""
    out = []
    for line in run.trace.splitlines():
        m = CALL.match(line.rstrip(b"\r"))
        if m and m.group(4) == b"MessageBoxA" and int(m.group(1), 16) != run.pid:
            args = parse_args(m.group(5))
            out.append((args[2].text, args[1].text, args[3].value & 0xFFFFFFFF))
    return out


def launch(h, c, installer, env, tail=b"", station=None, answers=(), cwd=None):
    """Runs the installer (from the folder `cwd` when given), answering its
    windows with `answers`; checks that nothing was left in the temporary
    folders and returns the run."""
    before = listing([c.tmp, *h.wine_temps])
    run = h.launch(c.path, quoted_command(installer, tail),
                   {"TMP": win_path(c.tmp).encode(), "TEMP": win_path(c.tmp).encode(), **env},
                   answers=answers, timeout=240 if h.emulated else 60, station=station, cwd=cwd)
    after = listing([c.tmp, *h.wine_temps])
    check(after == before, f"left behind: {sorted(after - before)}; gone: {sorted(before - after)}")
    return run


@case("folder: nested folders, non-ANSI names, an empty and a large file reach the command in its folder; its 3010 comes back through both programs; a held file at clean-up; nothing left")
def folder_round_trip(h):
    c = CaseDir(h, "folder round trip")
    source = os.path.join(c.path, "source")
    files = make_folder(h, source, (17 << 20) + 4096)
    for codec in codecs(h):
        with row(codec):
            round_trip(h, c, source, files, codec)


def round_trip(h, c, source, files, codec):
    installer = pack(h, c, source, "bin\\probe.exe /from-author", codec, f"product-{codec}.exe")
    probe = os.path.join(c.path, f"probe-{codec}.txt")
    holder = h.helper("e2e_holdshared.exe")
    run = launch(h, c, installer, {
        "E2E_PROBE": win_path(probe).encode(), "E2E_EXIT_CODE": b"3010",
        "E2E_HOLD": f"{win_path(holder)}|data\\deep\\er\\held.txt|1500".encode()}, b" /SP- /x")
    check(run.exit_code == 3010, f"exit code {run.exit_code}, expected 3010")
    check(not run.boxes and not child_boxes(run), f"boxes {run.boxes + child_boxes(run)!r}")
    got = probe_record(probe)
    cwd = got["cwd"]
    check(re.fullmatch(re.escape(win_path(c.tmp)) + r"\\LDQ-[0-9A-F]{8}\.tmp\\files", cwd,
                       re.I) is not None, f"the command ran in {cwd!r}")
    expected_line = f'"{cwd}\\bin\\probe.exe" /from-author /SP- /x'
    check(got["line"] == expected_line, f"command line {got['line']!r}, expected {expected_line!r}")
    expected_files = {name: (len(data), zlib.adler32(data)) for name, data in files.items()}
    check(got["file"] == expected_files,
          f"files {sorted(got['file'].items())!r}, expected {sorted(expected_files.items())!r}")
    expected_dirs = {"bin", "data", "data/deep", "data/deep/er", CYRILLIC, "empty folder"}
    check(got["dir"] == expected_dirs, f"folders {sorted(got['dir'])!r}")


def crafted(installer, out, old, new):
    """The installer with one name of its manifest changed (the same length),
    the manifest block rewritten stored: what no pack writes."""
    data = bytearray(open(installer, "rb").read())
    table = struct.unpack_from("<12siiiiIii", data, len(data) - 40)
    at = table[6] + 8
    _, packed, unpacked, _ = struct.unpack_from("<IiiI", data, at)
    at += 16 + (unpacked if packed == -1 else packed)
    _, packed, unpacked, _ = struct.unpack_from("<IiiI", data, at)
    end = at + 16 + (unpacked if packed == -1 else packed)
    raw = data[at + 16:end]
    manifest = raw if packed == -1 else zlib.decompress(raw)
    check(manifest.count(old) == 1, f"{old!r} not in the manifest")
    manifest = manifest.replace(old, new)
    fields = struct.pack("<iiI", -1, len(manifest), zlib.adler32(manifest))
    block = struct.pack("<I", zlib.adler32(fields)) + fields + manifest
    data[at:end] = block
    struct.pack_into("<i", data, len(data) - 40 + 12, len(data))
    with open(out, "wb") as f:
        f.write(data)
    return out


@case("folder: a damaged block and names that try to escape end in the generic program's box and its exit code, with nothing written anywhere")
def folder_refused(h):
    c = CaseDir(h, "folder refused")
    source = os.path.join(c.path, "source")
    os.makedirs(os.path.join(source, "zz"))
    for name in ("run.exe", "zz/evil.txt"):
        with open(os.path.join(source, *name.split("/")), "wb") as f:
            f.write(os.urandom(5000))
    installer = pack(h, c, source, "run.exe")
    damaged = os.path.join(c.path, "damaged.exe")
    data = bytearray(open(installer, "rb").read())
    data[len(data) - 40 - 30] ^= 0x55
    open(damaged, "wb").write(data)
    rows = [
        ("a damaged data block", damaged, DAMAGED),
        ("'..' in a name", crafted(installer, os.path.join(c.path, "up.exe"), b"zz/evil.txt",
                                   b"../evil.txt"), BAD_NAME),
        ("a drive in a name", crafted(installer, os.path.join(c.path, "drive.exe"), b"zz/evil.txt",
                                      b"C:/evil.txt"), BAD_NAME),
    ]
    # What the launcher writes into the case's folder for each run.
    noise = {os.path.join(c.path, n) for n in ("launch.cmd", "launch.env", "relay.log")}
    outside = listing([os.path.dirname(c.path)]) | noise
    for what, path, text in rows:
        with row(what):
            run = launch(h, c, path, {})
            check(run.exit_code == FOLDER_FAILED,
                  f"exit code {run.exit_code:#x}, expected {FOLDER_FAILED:#x}")
            boxes = child_boxes(run)
            check(boxes == [(b"Erreur", text, 0x10)], f"boxes {boxes!r}")
            check(not run.boxes, f"the loader showed {run.boxes!r}")
            written = listing([os.path.dirname(c.path)]) - outside
            check(not written, f"written: {sorted(written)}")


@case("folder: unattended, a damaged installer ends with the generic program's exit code and its event-log entry, no box")
def folder_unattended(h):
    c = CaseDir(h, "folder unattended")
    source = os.path.join(c.path, "source")
    os.makedirs(source)
    with open(os.path.join(source, "run.exe"), "wb") as f:
        f.write(os.urandom(3000))
    installer = pack(h, c, source, "run.exe")
    data = bytearray(open(installer, "rb").read())
    data[len(data) - 40 - 20] ^= 0x55
    open(installer, "wb").write(data)
    run = launch(h, c, installer, {}, station=STATION)
    if run.station & 1:
        raise Skip("Wine made the window station visible")
    check(run.exit_code == FOLDER_FAILED, f"exit code {run.exit_code:#x}")
    check(not run.boxes and not child_boxes(run) and not run.windows,
          f"boxes {run.boxes + child_boxes(run)!r}, windows {run.windows!r}")
    texts = [m.group(3) for m in (EVENT_LINE.match(line.rstrip(b"\r"))
                                  for line in run.trace.splitlines()) if m]
    got = [wine_string(t) for t in texts]
    check(got == [DAMAGED], f"event log {got!r}, expected {[DAMAGED]!r}")


NOT_FOUND = b"La commande de l'installation est introuvable. Installation abandonn\xe9e."
FILES_LEFT = b"Fichiers temporaires de l'installation laiss\xe9s en place, \xe0 supprimer :"
CALL_NAMED = re.compile(rb"^([0-9a-f]+):[0-9a-f]+:Call [A-Za-z0-9_]+\.([A-Za-z0-9_]+)\(")


def calls_of(run, name):
    """The pids of every relayed call `name` (bytes) of any process."""
    return [int(m.group(1), 16) for m in (CALL_NAMED.match(line) for line in run.trace.splitlines())
            if m and m.group(2) == name]


@case("folder: the command's program is the folder's or the system's, never one planted in the folder the installer is started from: the system's cmd returns 5, a first word found nowhere ends in the generic program's box before anything is written")
def folder_command_search(h):
    c = CaseDir(h, "folder command search")
    source = os.path.join(c.path, "source")
    os.makedirs(source)
    with open(os.path.join(source, "product.dat"), "wb") as f:
        f.write(b"data\r\n")
    # The folder the user starts the installer from (Downloads), where
    # anyone may have left programs of the names the command uses.
    downloads = os.path.join(c.path, "downloads")
    os.makedirs(downloads)
    planted = os.path.join(c.path, "planted.txt")
    for name in ("cmd.exe", "setup.exe"):
        shutil.copy(h.helper("e2e_folderprobe.exe"), os.path.join(downloads, name))
    env = {"E2E_PROBE": win_path(planted).encode(), "E2E_EXIT_CODE": b"77"}
    noise = {os.path.join(c.path, n) for n in ("launch.cmd", "launch.env", "relay.log",
                                                 "product.exe")}
    for command, code in (("cmd /c exit 5", 5), ("setup /quiet", FOLDER_FAILED),
                          (".\\setup.exe /quiet", FOLDER_FAILED)):
        with row(command):
            installer = pack(h, c, source, command)
            outside = listing([os.path.dirname(c.path)]) | noise
            run = launch(h, c, installer, env, cwd=downloads)
            if os.path.exists(planted):
                check(False, f"the planted program ran: {open(planted, 'rb').read()!r}")
            check(run.exit_code == code, f"exit code {run.exit_code:#x}, expected {code:#x}")
            boxes = child_boxes(run)
            expected = [] if code == 5 else [(b"Erreur", NOT_FOUND, 0x10)]
            check(boxes == expected and not run.boxes, f"boxes {run.boxes + boxes!r}")
            written = listing([os.path.dirname(c.path)]) - outside
            check(not written, f"written: {sorted(written)}")


@case("folder: a file that the command leaves held past the waits stays, named in a warning of the event log; nothing is left to the restart by a path in the user's temporary folder")
def folder_left_held(h):
    c = CaseDir(h, "folder left held")
    source = os.path.join(c.path, "source")
    os.makedirs(os.path.join(source, "bin"))
    os.makedirs(os.path.join(source, "data"))
    shutil.copy(h.helper("e2e_folderprobe.exe"), os.path.join(source, "bin", "probe.exe"))
    with open(os.path.join(source, "data", "held.txt"), "wb") as f:
        f.write(b"held past the waits\r\n")
    installer = pack(h, c, source, "bin\\probe.exe")
    # Held well past the generic program's 10 s of waits, however slow the
    # machine; the file stays after that, as nobody removes it any more.
    holder = h.helper("e2e_holdshared.exe")
    hold_ms = 45000 if h.emulated else 20000
    before = listing([c.tmp, *h.wine_temps])
    run = h.launch(c.path, quoted_command(installer),
                   {"TMP": win_path(c.tmp).encode(), "TEMP": win_path(c.tmp).encode(),
                    "E2E_HOLD": f"{win_path(holder)}|data\\held.txt|{hold_ms}".encode()},
                   timeout=240 if h.emulated else 90)
    left = sorted(listing([c.tmp, *h.wine_temps]) - before)
    for path in left[::-1]:
        (os.rmdir if os.path.isdir(path) else os.remove)(path)
    check(run.exit_code == 0, f"exit code {run.exit_code:#x}")
    check(not run.boxes and not child_boxes(run), f"boxes {run.boxes + child_boxes(run)!r}")
    private = [p for p in left if re.fullmatch(r"LDQ-[0-9A-F]{8}\.tmp", os.path.basename(p))]
    check(len(private) == 1, f"left: {left}")
    files = os.path.join(private[0], "files")
    expected = [private[0], files, os.path.join(files, "data"),
                os.path.join(files, "data", "held.txt")]
    check(left == expected, f"left: {left}, expected {expected}")
    # Wine's processes run elevated: neither program names a path to the
    # restart; each says what it left.
    asked = calls_of(run, b"MoveFileExW") + calls_of(run, b"MoveFileExA")
    check(not asked, f"paths left to the restart by processes {asked}")
    def warnings(mine):
        return [wine_string(m.group(3)).lower() for m in (EVENT_LINE.match(line.rstrip(b"\r"))
                                                          for line in run.trace.splitlines())
                if m and m.group(2) == b"warn" and (int(m.group(1), 16) == run.pid) == mine]
    folder = (win_path(c.tmp) + "\\" + os.path.basename(private[0])).encode("cp1252").lower()
    expected = [FILES_LEFT.lower(), folder + b"\\files"]
    check(warnings(False) == expected, f"the generic program's warnings {warnings(False)!r}")
    expected = [FILES_LEFT.lower(), folder]
    check(warnings(True) == expected, f"the loader's warnings {warnings(True)!r}")


FOLDER_CANCELLED = 0x53460002
PROGRESS_CAPTION = b"Installation"
DATA_BLOCK = 16 << 20


def checked_block(raw):
    """One checksummed block holding `raw`, deflated."""
    packed = zlib.compress(raw, 9)
    fields = struct.pack("<iiI", len(packed), len(raw), zlib.adler32(raw))
    return struct.pack("<I", zlib.adler32(fields)) + fields + packed


def grown(installer, out, name, size):
    """The installer with its last file, `name` (packed as one zero byte),
    grown to `size` zero bytes: the manifest and the data blocks written
    again here, each distinct block deflated once. Packing gigabytes of
    zeros through the tool would take minutes; reading them takes the
    generic program seconds."""
    data = bytearray(open(installer, "rb").read())
    table = bytes(data[-40:])
    at = struct.unpack_from("<i", table, 12 + 4 * 5)[0] + 8
    _, packed, unpacked, _ = struct.unpack_from("<IiiI", data, at)
    at += 16 + (unpacked if packed == -1 else packed)
    _, packed, unpacked, _ = struct.unpack_from("<IiiI", data, at)
    end = at + 16 + (unpacked if packed == -1 else packed)
    manifest = bytearray(zlib.decompress(data[at + 16:end]))
    # The stream of the files before it, from the old data blocks.
    stream, pos = b"", end
    while pos < len(data) - 40:
        _, packed, unpacked, _ = struct.unpack_from("<IiiI", data, pos)
        raw = data[pos + 16:pos + 16 + (unpacked if packed == -1 else packed)]
        stream += raw if packed == -1 else zlib.decompress(raw)
        pos += 16 + len(raw)
    check(stream.endswith(b"\0"), "the last file is not the one zero byte")
    before = stream[:-1]
    check(len(before) < DATA_BLOCK, "the other files fill a data block")
    entry = struct.pack("<BI", 0, len(name)) + name
    where = manifest.rfind(entry)
    check(where > 0 and where + len(entry) + 12 == len(manifest), f"{name!r} is not the last file")
    struct.pack_into("<QI", manifest, where + len(entry), size, (size % 65521) << 16 | 1)
    command = struct.unpack_from("<I", manifest, 12)[0]
    struct.pack_into("<Q", manifest, 16 + command + 4, len(before) + size)
    total = len(before) + size
    blocks, zeros = [], {}
    for start in range(0, total, DATA_BLOCK):
        n = min(DATA_BLOCK, total - start)
        if start >= len(before):
            if n not in zeros:
                zeros[n] = checked_block(bytes(n))
            blocks.append(zeros[n])
        else:
            blocks.append(checked_block(before[start:] + bytes(n - len(before) + start)))
    with open(out, "wb") as f:
        f.write(data[:at])
        f.write(checked_block(bytes(manifest)))
        for b in blocks:
            f.write(b)
        length = f.tell() + 40
        f.write(table[:12] + struct.pack("<i", length) + table[16:])
    return out


@case("folder: a long extraction shows the progress window, whose Cancel stops it: the cancel's own exit code, no box, no command, nothing left")
def folder_cancel(h):
    c = CaseDir(h, "folder cancel")
    source = os.path.join(c.path, "source")
    os.makedirs(os.path.join(source, "bin"))
    shutil.copy(h.helper("e2e_folderprobe.exe"), os.path.join(source, "bin", "probe.exe"))
    with open(os.path.join(source, "zz.bin"), "wb") as f:
        f.write(b"\0")
    # grown() writes deflate blocks.
    packed = pack(h, c, source, "bin\\probe.exe", "zlib")
    # Far more than the window's second and a key's way from outside take,
    # on the slowest target too; the cancel stops it long before its end.
    size = (2 if h.emulated else 16) << 30
    # The same making, small, checked by the tool as sound.
    trial = grown(packed, os.path.join(c.path, "trial.exe"), b"zz.bin", (40 << 20) + 5)
    verified = subprocess.run([h.sfxtool, "verify", trial], capture_output=True, timeout=120)
    check(verified.returncode == 0, f"verify: {verified.stdout + verified.stderr!r}")
    installer = grown(packed, os.path.join(c.path, "long.exe"), b"zz.bin", size)
    probe = os.path.join(c.path, "probe.txt")
    # Space presses the focused button, Annuler.
    run = launch(h, c, installer, {"E2E_PROBE": win_path(probe).encode()}, answers=["space"])
    check(run.windows[:1] == [PROGRESS_CAPTION], f"windows {run.windows!r}")
    check(run.exit_code == FOLDER_CANCELLED,
          f"exit code {run.exit_code:#x}, expected {FOLDER_CANCELLED:#x}")
    check(not run.boxes and not child_boxes(run), f"boxes {run.boxes + child_boxes(run)!r}")
    check(not os.path.exists(probe), "the command ran")
