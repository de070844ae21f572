"""The loader alone: the launcher, refusals, the question, the hand-over,
the wait, extraction failures, the temporary folder."""

import os
import select
import shutil
import subprocess

from cases import case
from harness import check, row
from harness.expect import (DAMAGED, NOT_A_PROGRAM, SETUP_EXIT_CODE, TITLE, CaseDir, error_box,
                            expect_boxes, expect_handover, expect_refused, listing,
                            question_box)
from harness.wine import quoted_command, win_path

# FILETIME units per second.
SECOND = 10_000_000


def pauses(run):
    """The loader's Sleep(1500) calls."""
    return [args for name, args in run.calls if name == "Sleep" and args[0].value == 1500]


@case("launcher passes an exact command line and the setup program's exit code")
def launcher_exact(h):
    c = CaseDir(h, "launcher")
    line = quoted_command(h.setupprog, b'\t"a  b" \\"q\\" \xe9 ""  ')
    run = h.launch(c.path, line, {"E2E_RECORD": win_path(c.record).encode(),
                                  "E2E_EXIT_CODE": b"7"})
    check(run.exit_code == 7, f"exit code {run.exit_code}, expected 7")
    record = c.received()
    check(record is not None, "the setup program did not record")
    check(record[0] == line, f"received {record[0]!r}, sent {line!r}")
    check(record[1].lower() == win_path(h.setupprog).encode().lower(),
          f"own path {record[1]!r}")


@case("the loader alone, without payload: damaged files")
def no_payload(h):
    c = CaseDir(h, "no payload")
    loader = os.path.join(c.path, "setup.exe")
    shutil.copyfile(h.stub, loader)
    expect_boxes(c.run(quoted_command(loader)), error_box(DAMAGED))


@case("bent installers: the box names the fault")
def bent(h):
    rows = [
        ("a byte appended behind the table", ["--append", "1"], DAMAGED),
        ("TableId wrong in its last byte", ["--table-id-byte", "11:79"], DAMAGED),
        ("TotalLength one more than the file", ["--total-length", "end+1"], DAMAGED),
        ("SetupDataOffset beyond the end", ["--setup-data-offset", "end+100"],
         b"Read beyond end of file."),
    ]
    for i, (what, options, text) in enumerate(rows):
        c = CaseDir(h, f"bent {i}")
        installer, _ = c.installer(*options)
        with row(what):
            expect_refused(c, installer, text)


@case("installer held open by another process: I/O error 32")
def held_open(h):
    c = CaseDir(h, "held open")
    installer, _ = c.installer()
    # Held with delete access and no delete sharing: the installer can still
    # be started (a program is opened sharing delete), but the loader's own
    # open, which shares reading only, meets a sharing violation.
    holder = h.start([h.helper("e2e_holdopen.exe"), win_path(installer), "60", "delete"],
                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    try:
        ready, _, _ = select.select([holder.stdout], [], [], 60)
        said = holder.stdout.readline() if ready else b""
        check(said.strip() == b"held", f"the holder could not open the file: {said!r}")
        run = c.run(quoted_command(installer))
    finally:
        holder.kill()
        holder.wait()
    expect_boxes(run, error_box(b"I/O error 32."))
    check(c.received() is None, "the setup program ran")


@case("sound installer that does not ask: no box, setup program started, nothing left")
def sound_quiet(h):
    c = CaseDir(h, "sound quiet")
    installer, table = c.installer("--title", TITLE)
    run = c.run(quoted_command(installer))
    expect_boxes(run, [])
    expect_handover(c, table, c.tmp, installer, b"")


@case("start-up question: No ends quietly, Yes goes on")
def question(h):
    for answer, goes_on in (("n", False), ("Return", True)):
        c = CaseDir(h, "question " + answer)
        installer, table = c.installer("--ask", "--title", TITLE)
        run = c.run(quoted_command(installer), answers=[answer])
        with row(f"answered {answer}"):
            expect_boxes(run, question_box(TITLE))
            if goes_on:
                expect_handover(c, table, c.tmp, installer, b"")
            else:
                check(c.received() is None, "the setup program ran")


@case("while the question is up the installer cannot be written or renamed; nor can the started setup program open it exclusively")
def held_during_question(h):
    c = CaseDir(h, "held during question")
    installer, table = c.installer("--ask", "--title", TITLE)
    exclusive = os.path.join(c.path, "exclusive.txt")
    env = c.env(E2E_EXCLUSIVE=win_path(installer).encode() + b"|" + win_path(exclusive).encode())
    launch = h.begin(c.path, quoted_command(installer), env, 60)
    try:
        launch.wait_for_window()
        # Another program of the same user, while the question waits.
        helper = h.start([h.helper("e2e_tryopen.exe"), win_path(installer)],
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        tried = helper.communicate(timeout=60)[0].strip()
    except BaseException:
        launch.kill()
        raise
    run = launch.wait(["Return"])
    check(run.exit_code == SETUP_EXIT_CODE, f"exit code {run.exit_code}")
    expect_boxes(run, question_box(TITLE))
    expect_handover(c, table, c.tmp, installer, b"")
    fields = dict(item.split(b"=") for item in tried.split())
    check(fields.get(b"write") == b"32", f"open for writing during the question: {tried!r}")
    # Wine may let a rename through whatever the share modes; Windows does not.
    check(fields.get(b"rename") in (b"32", b"5", b"0"), f"rename during the question: {tried!r}")
    with open(exclusive, "rb") as f:
        opened = f.read()
    # Held by the loader until the program ends: reading is shared, no more.
    check(opened == b"exclusive=32", f"the setup program's exclusive open: {opened!r}")
    print(f"     during the question: {tried.decode()} (0: it worked; 32: sharing violation)")


@case("/SP- in the command tail skips the question; the tail is handed over unchanged")
def switch_sp(h):
    c = CaseDir(h, "switch")
    installer, table = c.installer("--ask")
    tail = b'/sP-\t"x y"  '
    # TMP names a missing folder: the program goes to TEMP.
    temp = os.path.join(c.path, "temp2")
    os.makedirs(temp)
    env = c.env(TMP=win_path(os.path.join(c.path, "missing")).encode(),
                TEMP=win_path(temp).encode())
    before = listing([temp])
    run = c.run(quoted_command(installer, b"  " + tail), env)
    expect_boxes(run, [])
    expect_handover(c, table, temp, installer, tail)
    check(listing([temp]) == before, "the temporary program is still in TEMP")


@case("start-up switch: /SP-, /sp-, \"/SP-\" and /\"SP-\" skip the question; /SP, -SP- and /SP-x do not")
def switch_table(h):
    rows = [(b"/SP-", True), (b"/sp-", True), (b'"/SP-"', True), (b'/"SP-"', True),
            (b"/SP", False), (b"-SP-", False), (b"/SP-x", False)]
    c = CaseDir(h, "switch table")
    installer, table = c.installer("--ask", "--title", TITLE)
    for tail, skips in rows:
        c.forget()
        with row(f"tail {tail!r}"):
            run = c.run(quoted_command(installer, b" " + tail), answers=["n"])
            if skips:
                expect_boxes(run, [])
                expect_handover(c, table, c.tmp, installer, tail)
            else:
                expect_boxes(run, question_box(TITLE))
                check(c.received() is None, "the setup program ran after No")


@case("paths without a space are handed over unquoted")
def handover_unquoted(h):
    c = CaseDir(h, "unquoted", spaced=False)
    installer, table = c.installer()
    tail = b'/x "y z"'
    run = c.run(win_path(installer).encode() + b" " + tail)
    expect_boxes(run, [])
    expect_handover(c, table, c.tmp, installer, tail)
    check(b'"' not in c.received()[0][:-len(tail)], f"quotes in {c.received()[0]!r}")


@case("the loader ends 1.5 s after the setup program")
def ends_after_child(h):
    c = CaseDir(h, "ends after")
    installer, table = c.installer()
    run = c.run(quoted_command(installer),
                c.env(E2E_SLEEP_MS=b"500", E2E_MARKER=win_path(c.marker).encode()))
    expect_boxes(run, [])
    expect_handover(c, table, c.tmp, installer, b"")
    _, child_ended = c.finished()
    check(run.ended is not None, "the launcher did not report the loader's exit time")
    gap = (run.ended - child_ended) / SECOND
    # The wait, then Sleep(1500): the loader cannot end sooner.
    check(gap >= 1.45, f"the loader ended {gap:.3f} s after the setup program's last act")
    check(len(pauses(run)) == 1, f"{len(pauses(run))} pauses of 1500 ms, expected 1")


@case("messages posted to the loader's thread (WM_USER, WM_QUIT) do not end the wait")
def posted_messages(h):
    c = CaseDir(h, "posted")
    installer, table = c.installer()
    run = c.run(quoted_command(installer),
                c.env(E2E_POST_PARENT=b"1", E2E_SLEEP_MS=b"1000",
                      E2E_MARKER=win_path(c.marker).encode()))
    expect_boxes(run, [])
    expect_handover(c, table, c.tmp, installer, b"")
    posted, child_ended = c.finished()
    check(posted == 2, f"the loader's thread accepted {posted} of the 2 messages")
    dispatched = sum(1 for name, _ in run.calls if name == "DispatchMessageA")
    check(dispatched >= 2, f"the loader dispatched {dispatched} messages, expected at least 2")
    gap = (run.ended - child_ended) / SECOND
    check(gap >= 1.45, f"the loader ended {gap:.3f} s after the setup program's last act")


@case("extraction failures: one box each, no temporary file left")
def extraction_failures(h):
    c = CaseDir(h, "extraction")
    rows = [
        ("ProgramSize one short", ["--program-size", "size-1"], DAMAGED),
        ("ProgramAdler wrong", ["--program-adler", "adler+1"], DAMAGED),
        # The stream's own Adler-32 trailer: zlib finds the data corrupt.
        ("program stream corrupt", ["--program-stream-xor", "-1:ff"], DAMAGED),
        ("ProgramPackedSize shorter than the stream", ["--program-packed-size", "packed-1"],
         b"zlib: Internal error. Code -5."),
        ("the program is not an executable", None, NOT_A_PROGRAM),
    ]
    for i, (what, options, text) in enumerate(rows):
        with row(what):
            installer, _ = c.installer(*(options or []), name=f"setup{i}.exe",
                                       program=options is not None)
            run = expect_refused(c, installer, text)
            # Nothing was started, so there is nothing to wait for.
            check(not pauses(run), "the loader paused before the box")


@case("a temporary folder on a full file system: the write fails, the file goes")
def full_file_system(h):
    # No space in the mount point: run.sh unmounts what is left by its name
    # in /proc/mounts.
    c = CaseDir(h, "full", spaced=False)
    full = os.path.join(c.path, "tmpfs")
    os.makedirs(full)
    # Not a program: it never gets that far. Bigger than the file system.
    installer, _ = c.installer("--filler", "300000", program=False)
    r = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "e2e-full", full],
                       capture_output=True, timeout=30)
    check(r.returncode == 0, f"cannot mount a small tmpfs (root needed): {r.stderr!r}")
    try:
        before = listing([full])
        run = c.run(quoted_command(installer),
                    c.env(TMP=win_path(full).encode(), TEMP=win_path(full).encode()))
        check(listing([full]) == before, f"left in the full folder: {sorted(listing([full]) - before)}")
        expect_boxes(run, error_box(b"I/O error 112."))
    finally:
        subprocess.run(["umount", full], timeout=30)


@case("hand-over line of 4096 characters runs; 4097 fails before the start")
def handover_limit(h):
    c = CaseDir(h, "limit")
    installer, table = c.installer()
    prefix = b"/SL %s %d %d " % (b'"' + win_path(installer).encode() + b'"',
                                 table["SetupDataOffset"], table["SecondaryDataOffset"])
    for length, runs in ((4096, True), (4097, False)):
        c.forget()
        tail = b"x" * (length - len(prefix))
        with row(f"hand-over of {length} characters"):
            run = c.run(quoted_command(installer, b" " + tail))
            if runs:
                expect_boxes(run, [])
                expect_handover(c, table, c.tmp, installer, tail)
            else:
                expect_boxes(run, error_box(b"Format result longer than 4096 characters."))
                check(c.received() is None, "the setup program ran")


@case("the library search is restricted before the first box")
def library_search(h):
    c = CaseDir(h, "library search")
    loader = os.path.join(c.path, "setup.exe")
    shutil.copyfile(h.stub, loader)
    run = c.run(quoted_command(loader))
    names = [name for name, _ in run.calls]
    check("MessageBoxA" in names, f"no box in the trace: {names}")
    first_box = names.index("MessageBoxA")
    restricted = [(n, a) for n, a in run.calls[:first_box]
                  if n in ("SetDefaultDllDirectories", "SetDllDirectoryA")]
    by_name = {n: a for n, a in restricted}
    check("SetDefaultDllDirectories" in by_name, f"no SetDefaultDllDirectories before the box: {names}")
    check(by_name["SetDefaultDllDirectories"][0].value & 0x800,
          f"SetDefaultDllDirectories{by_name['SetDefaultDllDirectories']} leaves out the "
          "system folder only search")
    check("SetDllDirectoryA" in by_name, f"no SetDllDirectoryA before the box: {names}")
    check(by_name["SetDllDirectoryA"][0].text == b"",
          f"SetDllDirectoryA{by_name['SetDllDirectoryA']}, expected \"\"")


@case("TempDirectory on the real platform: TMP, then TEMP, then the Windows folder")
def temp_directory(h):
    tempdir = h.helper("e2e_tempdir.exe")
    c = CaseDir(h, "tempdir")
    a = os.path.join(c.path, "a")
    b = os.path.join(c.path, "b")
    os.makedirs(a)
    os.makedirs(b)
    a_file = os.path.join(c.path, "plain file")
    open(a_file, "wb").close()
    missing = os.path.join(c.path, "missing")
    wa, wb = win_path(a).encode(), win_path(b).encode()
    rows = [
        ("TMP exists", wa, wb, wa + b"\\"),
        ("TMP with a backslash", wa + b"\\", wb, wa + b"\\"),
        ("TMP missing", win_path(missing).encode(), wb, wb + b"\\"),
        ("TMP is a file", win_path(a_file).encode(), wb, wb + b"\\"),
        ("TMP empty", b"", wb, wb + b"\\"),
        ("neither", None, None, b"C:\\windows\\"),
    ]
    for what, tmp, temp, expected in rows:
        if os.path.exists(c.record):
            os.remove(c.record)
        run = h.launch(c.path, quoted_command(tempdir),
                       {"TMP": tmp, "TEMP": temp, "E2E_RECORD": win_path(c.record).encode()})
        check(run.exit_code == 0, f"{what}: exit code {run.exit_code}")
        with open(c.record, "rb") as f:
            got = f.read()
        check(got == expected, f"{what}: {got!r}, expected {expected!r}")
