"""Folders whose names the ANSI code page (1252 here) cannot hold: the
installer's own folder and the temporary folder. Each case runs from a case
folder of its own with a plain name; the loader must take the short forms,
so that the setup program runs from inside the given temporary folder and
can open the installer that its hand-over line names. And a command tail
with such characters, which reaches the setup program as it was typed."""

import os
import re

from cases import case
from harness import check, read_bytes
from harness.expect import CaseDir, expect_boxes
from harness.wine import quoted_command, win_path

# Characters that code page 1252 lacks, and one name whose every character
# it approximates ("best fit"): the ANSI calls give the look-alike name, the
# path of another folder.
CYRILLIC_JAPANESE = "Загрузки-ダウンロード"
BEST_FIT = "Łódź-Győr"
LOOK_ALIKE = "Lódz-Gyor"
TEMP_NAME = "Временные Προσωρινά"

# A tail as a deployment script writes it: a folder in Cyrillic and
# Japanese, best-fit characters (in ANSI another text, the fullwidth quote a
# quote), a character beyond the 16-bit range (a surrogate pair), quotes
# and backslashes, blanks at the end; and the switch, in lower case.
WIDE_TAIL = '/S "/D=C:\\Программы-プログラム\\" /sp- Łódź＂x＂ \U0001F600 \\"q r\\"  '

HANDOVER = re.compile(rb'("[^"]*"|\S+) /SL ("[^"]*"|\S+) (-?\d+) (-?\d+) ', re.S)


def run_from(c, installer, table, temp_folder, env=None):
    """Runs the installer with the wide launcher and checks what the setup
    program saw: its own file in its private folder in `temp_folder` (in
    its long form, so that any other folder fails), a hand-over line in
    plain ANSI whose installer path opens the installer itself, and (by
    c.run) its exit code and nothing left. Returns the installer path that
    was handed over and the program's path as it was started."""
    paths = os.path.join(c.path, "paths.bin")
    if os.path.exists(paths):
        os.remove(paths)
    env = c.env(E2E_PATHS=win_path(paths).encode(), **(env or {}))
    run = c.run(quoted_command(installer), env, utf8=True)
    expect_boxes(run, [])
    record = c.received()
    check(record is not None, "the setup program did not run")
    line, _ = record
    fields = read_bytes(paths).split(b"\0")
    check(len(fields) == 3 and fields[2] == b"", f"paths record damaged: {fields!r}")
    own, opened = fields[0].decode(), fields[1]

    folder = win_path(temp_folder)
    check(re.fullmatch(re.escape(folder) + r"\\LDQ-[0-9A-F]{8}\.tmp\\LDQ[0-9A-F]{8}\.tmp",
                       own, re.S) is not None,
          f"the setup program ran as {own!r}, not in a private folder in {folder!r}")

    m = HANDOVER.fullmatch(line)
    check(m is not None, f"hand-over {line!r}")
    check(all(b < 0x80 for b in line) and b"?" not in line,
          f"the hand-over line is not plain ANSI: {line!r}")
    check((int(m.group(3)), int(m.group(4))) ==
          (table["SetupDataOffset"], table["SecondaryDataOffset"]),
          f"hand-over offsets {m.group(3)!r} {m.group(4)!r}, table {table}")
    size = os.path.getsize(installer)
    check(opened == b"size=%d" % size,
          f"the installer handed over ({m.group(2)!r}) opened as {opened!r}; "
          f"the installer has {size} bytes")
    return m.group(2).strip(b'"'), m.group(1).strip(b'"')


def run_from_short_path(c, installer, table):
    """run_from for an installer whose folder has no plain ANSI name: the
    hand-over line names it by its short form."""
    handed, _ = run_from(c, installer, table, c.tmp)
    check(b"~" in handed, f"no 8.3 name in {handed!r}")
    print(f"     handed over {handed.decode()}")


@case("an installer in a folder named in Cyrillic and Japanese runs from its short path")
def cyrillic_japanese_folder(h):
    c = CaseDir(h, "wide-installer-folder", spaced=False)
    os.makedirs(os.path.join(c.path, CYRILLIC_JAPANESE))
    installer, table = c.installer(name=os.path.join(CYRILLIC_JAPANESE, "setup.exe"))
    run_from_short_path(c, installer, table)


@case("an installer in a best-fit folder opens itself, not the look-alike path beside it")
def best_fit_folder(h):
    c = CaseDir(h, "best-fit-folder", spaced=False)
    for name in (BEST_FIT, LOOK_ALIKE):
        os.makedirs(os.path.join(c.path, name))
    installer, table = c.installer(name=os.path.join(BEST_FIT, "setup.exe"))
    # A sound installer of another size where the ANSI form points: taken,
    # it would run as well, and only the size and offsets would tell.
    decoy, decoy_table = c.installer("--secondary", "4096",
                                     name=os.path.join(LOOK_ALIKE, "setup.exe"))
    check(os.path.getsize(decoy) != os.path.getsize(installer) and
          decoy_table["SetupDataOffset"] != table["SetupDataOffset"],
          "the look-alike installer cannot be told from the real one")
    run_from_short_path(c, installer, table)


@case("a temporary folder (TMP and TEMP) named in Cyrillic and Greek is used by its short path")
def wide_temporary_folder(h):
    c = CaseDir(h, "wide-temporary-folder", spaced=False)
    temp = os.path.join(c.tmp, TEMP_NAME)
    os.makedirs(temp)
    installer, table = c.installer()
    value = win_path(temp).encode()
    handed, program = run_from(c, installer, table, temp, {"TMP": value, "TEMP": value})
    # The installer's own folder is plain: its path is handed over as ever.
    check(handed == win_path(installer).encode(),
          f"handed over {handed!r}, expected {win_path(installer)!r}")
    # (Wine gives the program its own path in the long form whatever it was
    # started by: the line it was started with shows the short form.)
    check(b"~" in program, f"the setup program was started as {program!r}, no 8.3 name")
    print(f"     the setup program was started as {program.decode()}")


@case("a tail in Cyrillic, Japanese, best-fit characters and a surrogate pair reaches the setup "
      "program as typed; its ANSI line is the system's own conversion")
def wide_tail(h):
    c = CaseDir(h, "wide tail")
    installer, table = c.installer("--ask")
    wide_record = os.path.join(c.path, "wide.bin")
    env = c.env(E2E_WIDE_RECORD=win_path(wide_record).encode())
    run = c.run(quoted_command(installer, b" " + WIDE_TAIL.encode()), env, utf8=True)
    # The switch is found in the wide tail: no question.
    expect_boxes(run, [])
    record = c.received()
    check(record is not None, "the setup program did not run")
    fields = read_bytes(wide_record).split(b"\0")
    check(len(fields) == 4 and fields[3] == b"", f"wide record damaged: {fields!r}")
    wide, ansi, converted = fields[0].decode(), fields[1], fields[2]
    # What the loader makes of the line is plain ANSI, the same in both; the
    # tail follows as typed.
    own = record[1]
    program = b'"' + own + b'"' if b" " in own else own
    expected_head = b'%s /SL "%s" %d %d ' % (program, win_path(installer).encode(),
                                            table["SetupDataOffset"],
                                            table["SecondaryDataOffset"])
    check(wide == expected_head.decode() + WIDE_TAIL,
          f"wide line {wide!r}, expected {expected_head.decode() + WIDE_TAIL!r}")
    # An ANSI program reads just what the system's conversion gives.
    check(ansi == converted, f"ANSI line {ansi!r}, the system's conversion {converted!r}")
    check(ansi.startswith(expected_head), f"ANSI line {ansi!r}, expected {expected_head!r} first")
    print(f"     an ANSI program reads the tail as {ansi[len(expected_head):]!r}")
