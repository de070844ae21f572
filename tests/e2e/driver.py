#!/usr/bin/python3
"""End-to-end cases: the real loader under Wine on an X display.

run.sh prepares the display, the Wine prefix and the environment (DISPLAY,
WINEPREFIX, WINEDEBUG, WINEDLLOVERRIDES) and calls this driver with the build
root and a scratch folder.

How a run is observed:
- every program is started by the launcher helper, which hands CreateProcessA
  an exact command line and an exact environment (Wine replaces TMP and TEMP
  of a program started from Unix, so they can only be set from inside);
- boxes are read from Wine's relay trace (`user32.MessageBoxA` with its text,
  caption and style, byte for byte) of the loader's own process, and answered
  from outside with xdotool keys once their window is on the display;
- the stand-in setup program records the command line it received and its own
  path, and on request posts messages to the loader's thread and records the
  moment of its last act; the launcher reports the loader's exit time, so the
  order of the two ends can be checked; the relay trace also shows the
  loader's Sleep and DispatchMessageA calls;
- the temporary folders are listed before and after;
- signed installers are made with a throw-away self-signed certificate
  (openssl) and osslsigncode, and checked with osslsigncode verify and
  sfxtool.
"""

import argparse
import contextlib
import json
import os
import random
import re
import select
import shutil
import struct
import subprocess
import sys
import time
import traceback

WINE64 = "/usr/lib/wine/wine64"
WINE32 = "/usr/lib/wine/wine"

DAMAGED = (b"Les fichiers d'installation sont endommag\xe9s. "
           b"Veuillez vous procurer une nouvelle copie du programme.")
ERROR_BOX = (b"Erreur", 0x10)
QUESTION_BOX = (b"Setup", 0x24)
TITLE = b"Produit d'\xe9t\xe9 1.0"

# The loader's exit code is 0 on every path; the stand-in setup program ends
# with this one, which the loader must not pass on.
SETUP_EXIT_CODE = 5


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


@contextlib.contextmanager
def row(label):
    """Names the table row (or target) that a failure inside belongs to."""
    try:
        yield
    except Failure as e:
        raise Failure(f"{label}: {e}") from None


def win_path(path):
    """The Wine path of a Unix path (drive Z: is the Unix root)."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


# ---- Wine's relay trace ------------------------------------------------------

CALL = re.compile(rb"^([0-9a-f]+):([0-9a-f]+):Call ([A-Za-z0-9_]+)\.([A-Za-z0-9_]+)\((.*)\) ret=[0-9a-f]+$")
ESCAPES = {ord("n"): 0x0A, ord("r"): 0x0D, ord("t"): 0x09, ord('"'): 0x22, ord("\\"): 0x5C}


class Arg:
    """One relayed argument: its value and, for a string, the bytes it
    points at. `truncated` when Wine cut the string short in the trace."""

    def __init__(self, value, text=None, truncated=False):
        self.value, self.text, self.truncated = value, text, truncated

    def __repr__(self):
        return f"Arg({self.value:#x}, {self.text!r}{', truncated' if self.truncated else ''})"


def parse_args(raw):
    args, i = [], 0
    while i < len(raw):
        m = re.match(rb"[0-9a-fA-F]+", raw[i:])
        if not m:
            raise ValueError(f"relay argument not understood: {raw!r}")
        value = int(m.group(0), 16)
        i += m.end()
        text, truncated = None, False
        if raw[i:i + 2] == b' "':
            i += 2
            out = bytearray()
            while True:
                if i >= len(raw):
                    raise ValueError(f"unterminated relay string: {raw!r}")
                c = raw[i]
                if c == 0x22:
                    i += 1
                    break
                if c == 0x5C:
                    e = raw[i + 1]
                    if e == ord("x"):
                        out.append(int(raw[i + 2:i + 4], 16))
                        i += 4
                    elif e in ESCAPES:
                        out.append(ESCAPES[e])
                        i += 2
                    else:
                        raise ValueError(f"unknown relay escape in {raw!r}")
                else:
                    out.append(c)
                    i += 1
            text = bytes(out)
            if raw[i:i + 3] == b"...":
                truncated = True
                i += 3
        args.append(Arg(value, text, truncated))
        if i < len(raw):
            if raw[i:i + 1] != b",":
                raise ValueError(f"relay arguments not understood: {raw!r}")
            i += 1
    return args


def relay_calls(trace, pid):
    """The relayed calls made by process `pid`, in order: (function, args)."""
    calls = []
    for line in trace.splitlines():
        m = CALL.match(line.rstrip(b"\r"))
        if m and int(m.group(1), 16) == pid:
            calls.append((m.group(4).decode(), parse_args(m.group(5))))
    return calls


BOX_RETURN = re.compile(rb"^([0-9a-f]+):[0-9a-f]+:Ret  user32\.MessageBoxA\(\) retval=([0-9a-f]+)")


def box_returns(trace, pid):
    """What each MessageBoxA of process `pid` returned, in order."""
    out = []
    for line in trace.splitlines():
        m = BOX_RETURN.match(line)
        if m and int(m.group(1), 16) == pid:
            out.append(int(m.group(2), 16))
    return out


# ---- Running programs --------------------------------------------------------

class Run:
    exit_code = None   # the started program's exit code
    ended = None       # its exit time: FILETIME units (100 ns), UTC
    pid = None         # its Windows process id
    calls = ()         # its relayed calls
    windows = ()       # names of the windows that showed up and were answered
    answers = ()       # what each box returned
    wine_errors = ()   # Wine's own error lines during the run

    @property
    def boxes(self):
        """(caption, text, style) of every MessageBoxA of the program."""
        out = []
        for name, args in self.calls:
            if name == "MessageBoxA":
                check(len(args) == 4, f"MessageBoxA with {len(args)} arguments")
                check(not args[1].truncated and not args[2].truncated,
                      f"the relay trace cut a box text short: {args}")
                out.append((args[2].text, args[1].text, args[3].value))
        return out


class Harness:
    def __init__(self, build, work, arch):
        self.work = work
        self.arch = arch
        self.wine = WINE32 if arch == "i686" else WINE64
        self.tree = os.path.join(build, "win-" + arch)
        helpers = os.path.join(self.tree, "tests", "e2e", "winhelpers")
        self.stub = os.path.join(self.tree, "SetupLdr.exe")
        self.launcher = os.path.join(helpers, "e2e_launcher.exe")
        self.setupprog = os.path.join(helpers, "e2e_setupprog.exe")
        self.holdopen = os.path.join(helpers, "e2e_holdopen.exe")
        self.tempdir = os.path.join(helpers, "e2e_tempdir.exe")
        self.maker = os.path.join(build, "native", "e2e_fixture_maker")
        self.sfxtool = os.path.join(build, "native", "sfxtool")
        # Both stubs and their stand-in setup programs, for what is only
        # packed, signed and verified.
        self.stubs = {a: (os.path.join(build, "win-" + a, "SetupLdr.exe"),
                          os.path.join(build, "win-" + a, "tests", "e2e", "winhelpers",
                                       "e2e_setupprog.exe"))
                      for a in ("i686", "x86_64")}
        self._signing = None
        for path in (self.stub, self.launcher, self.setupprog, self.holdopen,
                     self.maker, self.sfxtool, *self.stubs["i686"], *self.stubs["x86_64"]):
            check(os.path.isfile(path), f"missing {path}: run scripts/build.sh first")
        prefix = os.environ["WINEPREFIX"]
        # Wine's own temporary folders: nothing may be left there either.
        self.wine_temps = [os.path.join(prefix, "drive_c", "windows", "temp")]
        users = os.path.join(prefix, "drive_c", "users")
        for user in sorted(os.listdir(users)) if os.path.isdir(users) else []:
            for sub in ("Temp", os.path.join("AppData", "Local", "Temp")):
                if os.path.isdir(os.path.join(users, user, sub)):
                    self.wine_temps.append(os.path.join(users, user, sub))
        self.keepalive = self.start_keepalive(os.path.join(helpers, "e2e_keepalive.exe"))
        self.baseline = set(self.visible_windows())

    def start_keepalive(self, program):
        """Starts the program that keeps Wine's desktop process up for the
        whole run, and waits until the desktop is there."""
        check(os.path.isfile(program), f"missing {program}: run scripts/build.sh first")
        proc = self.start([program], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL)
        ready, _, _ = select.select([proc.stdout], [], [], 600)
        said = proc.stdout.readline() if ready else b""
        if said.strip() != b"ready":
            proc.kill()
            proc.wait()
            raise Failure(f"the keep-alive helper did not start: {said!r}")
        return proc

    def close(self):
        self.keepalive.stdin.close()
        try:
            self.keepalive.wait(timeout=60)
        except subprocess.TimeoutExpired:
            self.keepalive.kill()
            self.keepalive.wait()

    # -- the display

    @staticmethod
    def visible_windows():
        r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", ""],
                           capture_output=True, timeout=10)
        return [int(w) for w in r.stdout.split()]

    @staticmethod
    def window_name(window):
        r = subprocess.run(["xdotool", "getwindowname", str(window)],
                           capture_output=True, timeout=10)
        return r.stdout.rstrip(b"\n")

    # -- programs

    def make_installer(self, path, *options, program=True):
        """Writes an installer around the stand-in setup program (around
        filler bytes when `program` is false); returns the table as
        written."""
        chosen = ["--program", self.setupprog] if program else []
        r = subprocess.run([self.maker, "--loader", self.stub, *chosen, "--out", path, *options],
                           capture_output=True, timeout=60)
        check(r.returncode == 0, f"fixture maker failed: {r.stderr.decode(errors='replace')}")
        return {k: int(v) for k, v in (line.split("=") for line in r.stdout.decode().split())}

    def start(self, args, **kw):
        return subprocess.Popen([self.wine, *args], **kw)

    def launch(self, folder, command_line, env=None, answers=(), timeout=60):
        """Runs `command_line` (bytes, exact) through the launcher, with the
        environment changes `env` (name: bytes, or None to unset). Each box
        that shows is answered with the next key of `answers` (Return when
        none is left, so a stray box cannot hang the run)."""
        proc, trace_path = self.start_launch(folder, command_line, env, timeout)
        windows = self.answer_boxes(proc, list(answers), timeout + 30)
        return self.finish_launch(proc, trace_path, windows)

    def start_launch(self, folder, command_line, env, timeout):
        """Starts the launcher as launch() does, without waiting for it:
        (the launcher's process, the path of its relay trace)."""
        cmd_file = os.path.join(folder, "launch.cmd")
        env_file = os.path.join(folder, "launch.env")
        with open(cmd_file, "wb") as f:
            f.write(command_line)
        with open(env_file, "wb") as f:
            for name, value in (env or {}).items():
                f.write(b"-" + name.encode() + b"\n" if value is None
                        else name.encode() + b"=" + value + b"\n")
        trace_path = os.path.join(folder, "relay.log")
        environ = dict(os.environ, E2E_CMDLINE_FILE=win_path(cmd_file),
                       E2E_ENV_FILE=win_path(env_file), E2E_TIMEOUT_MS=str(timeout * 1000))
        environ["WINEDEBUG"] = "-all,err+all,+pid,+relay"
        with open(trace_path, "wb") as trace:
            proc = self.start([self.launcher], stdout=subprocess.PIPE, stderr=trace, env=environ)
        return proc, trace_path

    def finish_launch(self, proc, trace_path, windows):
        """The Run of a launcher started by start_launch, once it ends."""
        out = proc.stdout.read().decode(errors="replace")
        proc.wait()
        with open(trace_path, "rb") as f:
            trace = f.read()
        run = Run()
        run.windows = windows
        for line in out.split():
            key, _, value = line.partition("=")
            if key == "pid":
                run.pid = int(value)
            elif key == "exit":
                run.exit_code = int(value)
            elif key == "ended":
                run.ended = int(value)
            else:
                raise Failure(f"launcher: {out.strip()}")
        check(run.pid is not None and run.exit_code is not None,
              f"launcher reported {out.strip()!r}")
        run.calls = relay_calls(trace, run.pid)
        run.answers = box_returns(trace, run.pid)
        run.wine_errors = [line for line in trace.splitlines() if b":err:" in line][:10]
        return run

    def answer_boxes(self, proc, answers, timeout):
        seen = []
        current, pressed_at, presses = None, 0.0, 0
        deadline = time.monotonic() + timeout
        while proc.poll() is None:
            if time.monotonic() > deadline:
                proc.kill()
                raise Failure("the run did not end in time")
            shown = [w for w in self.visible_windows() if w not in self.baseline]
            if current is not None and current not in shown:
                current = None
            if current is None and shown:
                current = shown[0]
                seen.append(self.window_name(current))
                # Let the box take the focus before the key arrives.
                time.sleep(0.1)
                key = answers.pop(0) if answers else "Return"
                subprocess.run(["xdotool", "key", key], timeout=10)
                pressed_at, presses = time.monotonic(), 1
            elif current is not None and time.monotonic() - pressed_at > 2 and presses < 4:
                # The key was lost (focus not yet there): press again.
                subprocess.run(["xdotool", "key", key], timeout=10)
                pressed_at, presses = time.monotonic(), presses + 1
            time.sleep(0.05)
        return seen


# ---- Case helpers ------------------------------------------------------------

def listing(folders):
    out = set()
    for top in folders:
        for root, dirs, files in os.walk(top):
            for name in dirs + files:
                out.add(os.path.join(root, name))
    return out


class CaseDir:
    """A case's own folder (with a space, so paths get quoted) holding a
    temporary folder that TMP and TEMP point at."""

    def __init__(self, h, name, spaced=True):
        self.h = h
        self.path = os.path.join(h.work, "cases", name + " dir" if spaced else name)
        check(spaced or " " not in self.path, f"{self.path!r} holds a space")
        self.tmp = os.path.join(self.path, "tmp")
        os.makedirs(self.tmp)
        self.record = os.path.join(self.path, "record.bin")
        self.marker = os.path.join(self.path, "marker.txt")

    def env(self, **more):
        env = {"TMP": win_path(self.tmp).encode(), "TEMP": win_path(self.tmp).encode(),
               "E2E_RECORD": win_path(self.record).encode(),
               "E2E_EXIT_CODE": str(SETUP_EXIT_CODE).encode()}
        env.update(more)
        return env

    def run(self, command_line, env=None, answers=()):
        """Runs the loader; checks its exit code and that no file is left in
        the temporary folders."""
        before = listing([self.tmp, *self.h.wine_temps])
        run = self.h.launch(self.path, command_line, env or self.env(), answers)
        after = listing([self.tmp, *self.h.wine_temps])
        check(run.exit_code == 0, f"exit code {run.exit_code} ({run.exit_code:#x}), expected 0")
        check(after == before, f"left behind: {sorted(after - before)}; gone: {sorted(before - after)}")
        return run

    def forget(self):
        """Removes what the setup program recorded, before the next run."""
        for path in (self.record, self.marker):
            if os.path.exists(path):
                os.remove(path)

    def finished(self):
        """(messages posted, end time) from the setup program's last act."""
        check(os.path.exists(self.marker), "the setup program did not get to its end")
        with open(self.marker, "rb") as f:
            fields = dict(item.split(b"=") for item in f.read().split())
        return int(fields[b"posted"]), int(fields[b"ended"])

    def received(self):
        """(command line, own path) as the stand-in setup program received
        them, or None when it did not run."""
        if not os.path.exists(self.record):
            return None
        with open(self.record, "rb") as f:
            parts = f.read().split(b"\0")
        check(len(parts) == 3 and parts[2] == b"", f"record damaged: {parts!r}")
        return parts[0], parts[1]


def quoted_command(path, tail=b""):
    return b'"' + win_path(path).encode() + b'"' + tail


def expect_boxes(run, expected):
    """The boxes in the trace are exactly `expected`, each one appeared on the
    display and was answered."""
    boxes = run.boxes
    check(boxes == expected, f"boxes {boxes!r}, expected {expected!r}")
    names = [caption.decode("cp1252").encode() for caption, _, _ in expected]
    check(run.windows == names, f"windows on the display {run.windows!r}, expected {names!r} "
                                f"(the boxes returned {run.answers}; Wine said {run.wine_errors})")


def expect_boxes_only(run, expected):
    """The boxes in the trace are exactly `expected` (whatever the display
    showed of them, when several runs share it)."""
    check(run.boxes == expected, f"boxes {run.boxes!r}, expected {expected!r}")


def expect_refused(c, installer, text):
    """Runs the installer: exactly the one error box with text, and the
    setup program never started. Returns the run."""
    run = c.run(quoted_command(installer))
    expect_boxes(run, error_box(text))
    check(c.received() is None, "the setup program ran")
    return run


def error_box(text):
    return [(ERROR_BOX[0], text, ERROR_BOX[1])]


def question_box(title):
    return [(QUESTION_BOX[0], b"Vous allez installer " + title + b". Souhaitez-vous continuer?",
             QUESTION_BOX[1])]


PRIVATE_FOLDER = rb"LDQ-[0-9A-F]{8}\.tmp"


def expect_handover(case, table, temp_folder, installer, tail):
    """The setup program ran from a file named by the system with the prefix
    LDQ, in a folder of the loader's own, LDQ-XXXXXXXX.tmp, in `temp_folder`,
    with the hand-over command line. Returns the program's path."""
    record = case.received()
    check(record is not None, "the setup program did not run")
    line, own = record
    folder = win_path(temp_folder).encode() + b"\\"
    check(re.fullmatch(re.escape(folder) + PRIVATE_FOLDER + rb"\\LDQ[0-9A-Fa-f]{1,4}\.tmp", own,
                       re.S) is not None,
          f"setup program ran as {own!r}, expected LDQ-XXXXXXXX.tmp\\LDQxxxx.tmp in {folder!r}")
    program = b'"' + own + b'"' if b" " in own else own
    installer_path = win_path(installer).encode()
    if b" " in installer_path:
        installer_path = b'"' + installer_path + b'"'
    expected = b"%s /SL %s %d %d %s" % (program, installer_path, table["SetupDataOffset"],
                                        table["SecondaryDataOffset"], tail)
    check(line == expected, f"hand-over {line!r}, expected {expected!r}")
    return own


# ---- Cases -------------------------------------------------------------------

CASES = []


def case(name):
    def register(fn):
        CASES.append((name, fn))
        return fn
    return register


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
        installer = os.path.join(c.path, "setup.exe")
        h.make_installer(installer, *options)
        with row(what):
            expect_refused(c, installer, text)


@case("installer held open by another process: I/O error 32")
def held_open(h):
    c = CaseDir(h, "held open")
    installer = os.path.join(c.path, "setup.exe")
    h.make_installer(installer)
    # Held with delete access and no delete sharing: the installer can still
    # be started (a program is opened sharing delete), but the loader's own
    # open, which shares read and write only, meets a sharing violation.
    holder = h.start([h.holdopen, win_path(installer), "60", "delete"], stdout=subprocess.PIPE,
                     stderr=subprocess.DEVNULL)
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
    installer = os.path.join(c.path, "setup.exe")
    table = h.make_installer(installer, "--title", TITLE)
    run = c.run(quoted_command(installer))
    expect_boxes(run, [])
    expect_handover(c, table, c.tmp, installer, b"")


@case("start-up question: No ends quietly, Yes goes on")
def question(h):
    for answer, goes_on in (("n", False), ("Return", True)):
        c = CaseDir(h, "question " + answer)
        installer = os.path.join(c.path, "setup.exe")
        table = h.make_installer(installer, "--ask", "--title", TITLE)
        run = c.run(quoted_command(installer), answers=[answer])
        with row(f"answered {answer}"):
            expect_boxes(run, question_box(TITLE))
            if goes_on:
                expect_handover(c, table, c.tmp, installer, b"")
            else:
                check(c.received() is None, "the setup program ran")


@case("/SP- in the command tail skips the question; the tail is handed over unchanged")
def switch_sp(h):
    c = CaseDir(h, "switch")
    installer = os.path.join(c.path, "setup.exe")
    table = h.make_installer(installer, "--ask")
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


# ---- The complete loader: question, hand-over, wait, failures ---------------

RUN_FAILED = (b"Impossible d'ex\xe9cuter un fichier dans le r\xe9pertoire temporaire. "
              b"Installation abandonn\xe9e")
# FILETIME units per second.
# Wine's own text for code 193 keeps its insert mark as it is; the period
# follows it.
NOT_A_PROGRAM = RUN_FAILED + b".\r\n\r\nErreur 193: Bad EXE format for %1."
SECOND = 10_000_000


def pauses(run):
    """The loader's Sleep(1500) calls."""
    return [args for name, args in run.calls if name == "Sleep" and args[0].value == 1500]


@case("start-up switch: /SP-, /sp-, \"/SP-\" and /\"SP-\" skip the question; /SP, -SP- and /SP-x do not")
def switch_table(h):
    rows = [(b"/SP-", True), (b"/sp-", True), (b'"/SP-"', True), (b'/"SP-"', True),
            (b"/SP", False), (b"-SP-", False), (b"/SP-x", False)]
    c = CaseDir(h, "switch table")
    installer = os.path.join(c.path, "setup.exe")
    table = h.make_installer(installer, "--ask", "--title", TITLE)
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
    installer = os.path.join(c.path, "setup.exe")
    table = h.make_installer(installer)
    tail = b'/x "y z"'
    run = c.run(win_path(installer).encode() + b" " + tail)
    expect_boxes(run, [])
    expect_handover(c, table, c.tmp, installer, tail)
    check(b'"' not in c.received()[0][:-len(tail)], f"quotes in {c.received()[0]!r}")


@case("the loader ends 1.5 s after the setup program, whose exit code changes nothing")
def ends_after_child(h):
    c = CaseDir(h, "ends after")
    installer = os.path.join(c.path, "setup.exe")
    table = h.make_installer(installer)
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
    installer = os.path.join(c.path, "setup.exe")
    table = h.make_installer(installer)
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
            installer = os.path.join(c.path, f"setup{i}.exe")
            h.make_installer(installer, *(options or []), program=options is not None)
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
    installer = os.path.join(c.path, "setup.exe")
    # Not a program: it never gets that far. Bigger than the file system.
    h.make_installer(installer, "--filler", "300000", program=False)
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
    installer = os.path.join(c.path, "setup.exe")
    table = h.make_installer(installer)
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
    if not os.path.isfile(h.tempdir):
        raise Failure(f"missing {h.tempdir}")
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
        run = h.launch(c.path, quoted_command(h.tempdir),
                       {"TMP": tmp, "TEMP": temp, "E2E_RECORD": win_path(c.record).encode()})
        check(run.exit_code == 0, f"{what}: exit code {run.exit_code}")
        with open(c.record, "rb") as f:
            got = f.read()
        check(got == expected, f"{what}: {got!r}, expected {expected!r}")


# ---- The private folder -----------------------------------------------------

def helper(h, name):
    """A Windows test helper of the running target's build."""
    path = os.path.join(h.tree, "tests", "e2e", "winhelpers", name)
    check(os.path.isfile(path), f"missing {path}: run scripts/build.sh first")
    return path


def zero_split(path, fields):
    """The zero-terminated fields of a record file."""
    with open(path, "rb") as f:
        parts = f.read().split(b"\0")
    check(len(parts) == fields + 1 and parts[-1] == b"", f"record {path} damaged: {parts!r}")
    return parts[:-1]


SDDL_ACE = re.compile(rb"\(([A-Z]*);([A-Z]*);([^;]*);[^;]*;[^;]*;([^)]*)\)")


def dacl_of(sddl):
    """(flags, [(type, ace flags, rights, trustee)]) of the DACL in an SDDL."""
    m = re.search(rb"D:([A-Z]*)((?:\([^)]*\))*)", sddl)
    check(m is not None, f"no DACL in {sddl!r}")
    aces = SDDL_ACE.findall(m.group(2))
    check(len(aces) == m.group(2).count(b"("), f"DACL not understood: {sddl!r}")
    return m.group(1), aces


@case("the setup program starts from a new folder of its own, which is gone afterwards")
def private_folder(h):
    c = CaseDir(h, "private folder")
    installer = os.path.join(c.path, "setup.exe")
    table = h.make_installer(installer)
    security = os.path.join(c.path, "security.bin")
    folders = []
    for _ in range(2):
        c.forget()
        run = c.run(quoted_command(installer), c.env(E2E_SECURITY=win_path(security).encode()))
        expect_boxes(run, [])
        folders.append(expect_handover(c, table, c.tmp, installer, b"").rsplit(b"\\", 1)[0])
    check(folders[0] != folders[1], f"two runs used the same folder {folders[0]!r}")

    # What Wine keeps of the folder's descriptor, read back by the setup
    # program from inside: Wine stores no descriptor but the Unix mode bits
    # that follow from it, and rebuilds one from them (no protection flag,
    # no Administrators). Owner and entries are still telling: nobody but
    # the user and SYSTEM, while the shared folder above lets everyone in.
    own, parent, user = zero_split(security, 3)
    check(user.startswith(b"S-1-5-"), f"user SID {user!r}")
    check(own.startswith(b"O:" + user + b"D:"), f"the folder's owner: {own!r}, user {user!r}")
    _, aces = dacl_of(own)
    trustees = {trustee for _, _, _, trustee in aces}
    check(trustees <= {user, b"SY", b"BA"}, f"the folder lets in {sorted(trustees)}: {own!r}")
    check((b"A", b"OICI", b"FA", user) in aces, f"the user has no full access: {own!r}")
    check(all(kind == b"A" for kind, _, _, _ in aces), f"entries other than allowed: {own!r}")
    _, parent_aces = dacl_of(parent)
    check(not {t for _, _, _, t in parent_aces} <= {user, b"SY", b"BA"},
          f"the shared folder above is read back as private too, so the check above tells "
          f"nothing: {parent!r}")

    # The descriptor itself, made by the loader's core on this platform for
    # this user, as the system's own SDDL converter reads it.
    record = os.path.join(c.path, "descriptor.bin")
    run = h.launch(c.path, quoted_command(helper(h, "e2e_descriptor.exe")),
                   {"E2E_RECORD": win_path(record).encode()})
    check(run.exit_code == 0, f"descriptor helper: exit code {run.exit_code}")
    valid, sddl, helper_user = zero_split(record, 3)
    check(valid == b"valid", f"the system calls the descriptor {valid!r}: {sddl!r}")
    check(helper_user == user, f"helper user {helper_user!r}, setup program user {user!r}")
    expected = b"D:P(A;OICI;FA;;;%s)(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)" % user
    check(sddl == expected, f"descriptor {sddl!r}, expected {expected!r}")
    name = os.path.basename(folders[0].replace(b"\\", b"/")).decode()
    print(f"     private folder {name}: {sddl.decode()}; Wine reads back {own.decode()}")


@case("a version.dll planted in the temporary folder is not loaded by the setup program")
def planted_version_dll(h):
    c = CaseDir(h, "planted dll")
    shutil.copyfile(helper(h, os.path.join("planted", "version.dll")),
                    os.path.join(c.tmp, "version.dll"))
    marker = os.path.join(c.path, "marker.bin")
    env = {"E2E_PLANTED_MARKER": win_path(marker).encode()}
    # Wine takes its own version.dll before one in the program's folder;
    # Windows takes the program's folder first, which is the danger, so Wine
    # is told to do as Windows does (native first) for this one library.
    # Wine reads that from the Unix environment, which every program of the
    # run inherits from the launcher.
    overrides = os.environ.get("WINEDLLOVERRIDES")
    os.environ["WINEDLLOVERRIDES"] = (overrides + ";" if overrides else "") + "version=n,b"
    try:
        planted_runs(h, c, env, marker)
    finally:
        if overrides is None:
            del os.environ["WINEDLLOVERRIDES"]
        else:
            os.environ["WINEDLLOVERRIDES"] = overrides


def planted_runs(h, c, env, marker):
    user = helper(h, "e2e_versionuser.exe")

    # The program started from the temporary folder itself, as the loader
    # used to start it: the planted library is loaded. (Shows that the case
    # can fail.)
    exposed = os.path.join(c.tmp, "exposed.exe")
    shutil.copyfile(user, exposed)
    run = h.launch(c.path, quoted_command(exposed), dict(c.env(), **env))
    check(run.exit_code == 0, f"version user from the temporary folder: exit code {run.exit_code}")
    _, dll = zero_split(c.record, 2)
    check(dll.lower() == win_path(c.tmp).encode().lower() + b"\\version.dll",
          f"started from the temporary folder, the program did not load the planted "
          f"version.dll (it loaded {dll!r}): the case cannot show anything")
    check(os.path.exists(marker), "the planted version.dll did not leave its marker")
    for path in (exposed, marker, c.record):
        os.remove(path)

    installer = os.path.join(c.path, "setup.exe")
    h.make_installer(installer, "--program", user)
    run = c.run(quoted_command(installer), dict(c.env(), **env))
    expect_boxes(run, [])
    own, dll = zero_split(c.record, 2)
    folder = win_path(c.tmp).encode() + b"\\"
    check(re.fullmatch(re.escape(folder) + PRIVATE_FOLDER + rb"\\LDQ[0-9A-Fa-f]{1,4}\.tmp", own,
                       re.S) is not None, f"the program ran as {own!r}")
    check(not os.path.exists(marker), f"the planted version.dll was loaded into "
                                      f"{read_bytes(marker) if os.path.exists(marker) else b''!r}")
    check(dll and dll.lower() != folder.lower() + b"version.dll",
          f"the setup program loaded version.dll from {dll!r}")
    print(f"     the setup program loaded {dll.decode(errors='replace')}")


# ---- Many installers at once -------------------------------------------------

def run_many(h, folder, jobs, timeout):
    """Starts every job (case folder, command line, environment) at once,
    each through its own launcher, and waits for all, while the answering
    helper closes every box that shows. Returns their Runs in order and the
    (caption, text) of every box answered."""
    record = os.path.join(folder, "answered.bin")
    stop = os.path.join(folder, "answered.stop")
    if os.path.exists(stop):
        os.remove(stop)
    answerer = h.start([helper(h, "e2e_answer.exe")],
                       env=dict(os.environ, E2E_RECORD=win_path(record), E2E_STOP=win_path(stop),
                                E2E_TIMEOUT_MS=str((timeout + 30) * 1000)))
    started = []
    try:
        for c, line, env in jobs:
            started.append(h.start_launch(c.path, line, env, timeout))
        deadline = time.monotonic() + timeout + 30
        while any(proc.poll() is None for proc, _ in started):
            check(time.monotonic() < deadline, f"the runs did not end within {timeout + 30} s")
            time.sleep(0.1)
        open(stop, "wb").close()
        check(answerer.wait(timeout=60) == 0, "the answering helper did not stop")
    finally:
        for proc in [answerer] + [proc for proc, _ in started]:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
    parts = read_bytes(record).split(b"\0")
    answered = list(zip(parts[0:-1:2], parts[1:-1:2]))
    return [h.finish_launch(proc, trace, []) for proc, trace in started], answered


@case("16 installers at once in one temporary folder, then 8 of them damaged: each its own folder or box, nothing left")
def many_at_once(h):
    if os.environ.get("E2E_EMULATED") == "1":
        print("     not run: 32-bit code is emulated here, too slow for 16 installers at once")
        return
    shared = CaseDir(h, "many")
    sound = os.path.join(shared.path, "sound.exe")
    table = h.make_installer(sound)
    damaged = [
        ("a byte appended", ["--append", "1"], DAMAGED),
        ("TableId", ["--table-id-byte", "3:00"], DAMAGED),
        ("SetupDataOffset beyond the end", ["--setup-data-offset", "end+100"],
         b"Read beyond end of file."),
        ("ProgramOffset negative", ["--program-offset", "-1"], b"I/O error 131."),
        ("ProgramPackedSize short", ["--program-packed-size", "packed-1"],
         b"zlib: Internal error. Code -5."),
        ("ProgramSize short", ["--program-size", "size-1"], DAMAGED),
        ("program stream corrupt", ["--program-stream-xor", "-1:ff"], DAMAGED),
        ("not a program", None, NOT_A_PROGRAM),
    ]
    # Sound and damaged ones interleaved, so that they start side by side.
    phases = [("16 sound", [None] * 16),
              ("8 sound and 8 damaged", [row for pair in zip([None] * 8, damaged) for row in pair])]
    for p, (phase, rows) in enumerate(phases):
        jobs = []
        for i, row in enumerate(rows):
            c = CaseDir(h, f"many {p} {i:02}")
            installer = os.path.join(c.path, "setup.exe")
            if row is None:
                shutil.copyfile(sound, installer)
            else:
                h.make_installer(installer, *(row[1] or []), program=row[1] is not None)
            # The program stays a second, so that all the folders are there
            # at the same time.
            env = c.env(TMP=win_path(shared.tmp).encode(), TEMP=win_path(shared.tmp).encode(),
                        E2E_SLEEP_MS=b"1000")
            jobs.append((c, quoted_command(installer), env))
        before = listing([shared.tmp, *h.wine_temps])
        began = time.monotonic()
        runs, answered = run_many(h, shared.path, jobs, timeout=120)
        took = time.monotonic() - began
        after = listing([shared.tmp, *h.wine_temps])
        folders = set()
        try:
            check(after == before, f"left behind: {sorted(after - before)}")
            for (c, _, _), row, run in zip(jobs, rows, runs):
                where = "sound" if row is None else row[0]
                try:
                    check(run.exit_code == 0, f"exit code {run.exit_code}")
                    if row is None:
                        expect_boxes_only(run, [])
                        own = expect_handover(c, table, shared.tmp, c.path + "/setup.exe", b"")
                        folders.add(own.rsplit(b"\\", 1)[0])
                    else:
                        expect_boxes_only(run, error_box(row[2]))
                        check(c.received() is None, "the setup program ran")
                except Failure as e:
                    raise Failure(f"{os.path.basename(c.path)} ({where}): {e}") from None
            sound_runs = rows.count(None)
            check(len(folders) == sound_runs,
                  f"{sound_runs} sound installers ran from {len(folders)} folders")
            texts = sorted(row[2] for row in rows if row is not None)
            check(sorted(text for _, text in answered) == texts,
                  f"boxes answered: {answered!r}, expected {texts!r}")
        except Failure as e:
            raise Failure(f"{phase}: {e}") from None
        print(f"     {phase}: {len(rows)} installers at once in {took:.1f} s, {len(answered)} boxes, "
              f"{len(after - before)} left behind")


# ---- Damaged installers against the real program ------------------------------

TEMP_FAILED = (b"Impossible de cr\xe9er un fichier temporaire. Installation abandonn\xe9e")

# Every text the error box can show, the period rule applied.
KNOWN_BOXES = [re.compile(p, re.S) for p in (
    re.escape(DAMAGED), rb"File not found\.", rb"Invalid filename\.", rb"Too many open files\.",
    rb"File access denied\.", rb"Read beyond end of file\.", rb"Disk full\.", rb"Out of memory\.",
    rb"Format result longer than 4096 characters\.", rb"I/O error -?[0-9]+\.",
    rb"zlib: Internal error\. Code -?[0-9]+\.",
    re.escape(TEMP_FAILED) + rb"\.\r\n\r\nErreur -?[0-9]+: .*",
    re.escape(RUN_FAILED) + rb"\.\r\n\r\nErreur -?[0-9]+: .*")]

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
    r = subprocess.run([os.path.join(os.path.dirname(h.maker), "e2e_oracle"), *paths],
                       capture_output=True, timeout=300)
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


@case("damaged installers (seeded: E2E_MUTATIONS, E2E_SEED) against the real program: one known box or an exact start, nothing left")
def mutations(h):
    count = int(os.environ.get("E2E_MUTATIONS", "40"))
    seed = int(os.environ.get("E2E_SEED") or random.SystemRandom().randrange(1 << 32))
    print(f"     seed {seed}, {count} mutations and {len(MUTATION_REGRESSIONS)} kept ones "
          f"(E2E_SEED={seed} E2E_MUTATIONS={count} repeats them)")
    c = CaseDir(h, "mutations")
    sound_path = os.path.join(c.path, "sound.exe")
    table = h.make_installer(sound_path)
    sound = read_bytes(sound_path)
    program = read_bytes(h.setupprog)
    damages = [dict(d, kind=f"kept: {d['kind']}") for d in MUTATION_REGRESSIONS]
    damages += [derive(MUTATION_KINDS[i % len(MUTATION_KINDS)], random.Random(f"{seed}:{i}"))
                for i in range(count)]
    paths = []
    for i, damage in enumerate(damages):
        paths.append(os.path.join(c.path, f"m{i:04}.exe"))
        with open(paths[-1], "wb") as f:
            f.write(apply_damage(sound, table, damage))
    expected = oracle(h, paths)

    copy = os.path.join(c.path, "copy.bin")
    boxes, kinds, started, findings = {}, {}, 0, []
    began = time.monotonic()
    for i, (damage, path, rule) in enumerate(zip(damages, paths, expected)):
        c.forget()
        if os.path.exists(copy):
            os.remove(copy)
        kinds[damage["kind"]] = kinds.get(damage["kind"], 0) + 1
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
    took = time.monotonic() - began
    print(f"     {len(damages)} installers run in {took:.0f} s; started {started}; "
          f"by kind: {', '.join(f'{k} {n}' for k, n in sorted(kinds.items()))}")
    for text, n in sorted(boxes.items(), key=lambda item: -item[1]):
        print(f"     {n:5}  {text.decode('cp1252')!r}")
    for finding in findings:
        print(f"     finding: {finding}")
    check(not findings, f"{len(findings)} of {len(damages)} installers broke a rule "
                        f"(seed {seed}; listed above)")


# ---- Signed installers -------------------------------------------------------

def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def certificate_table(data):
    """(offset, size) from the PE security directory: where the certificate
    table of a signed image lies; (0, 0) when unsigned."""
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    check(data[pe:pe + 4] == b"PE\0\0", "not a PE image")
    magic = struct.unpack_from("<H", data, pe + 24)[0]
    directories = pe + 24 + (112 if magic == 0x20B else 96)
    return struct.unpack_from("<II", data, directories + 4 * 8)


class Signer:
    """A throw-away self-signed code-signing certificate, and osslsigncode."""

    def __init__(self, folder):
        os.makedirs(folder, exist_ok=True)
        self.key = os.path.join(folder, "key.pem")
        self.cert = os.path.join(folder, "cert.pem")
        r = subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes",
                            "-keyout", self.key, "-out", self.cert, "-days", "2",
                            "-subj", "/CN=SetupLdr e2e test signer"],
                           capture_output=True, timeout=60)
        check(r.returncode == 0, f"openssl req: {r.stderr.decode(errors='replace')}")

    def sign(self, source, target):
        r = subprocess.run(["osslsigncode", "sign", "-certs", self.cert, "-key", self.key,
                            "-h", "sha256", "-n", "SetupLdr e2e", "-in", source, "-out", target],
                           capture_output=True, timeout=60)
        check(r.returncode == 0, f"osslsigncode sign {source}: {r.stdout!r} {r.stderr!r}")
        return read_bytes(target)

    def verify(self, path):
        """(exit code, output) of osslsigncode verify, the certificate itself
        as the only trusted root."""
        r = subprocess.run(["osslsigncode", "verify", "-CAfile", self.cert, "-in", path],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
        return r.returncode, r.stdout


def signer(h):
    if h._signing is None:
        h._signing = Signer(os.path.join(h.work, "signing"))
    return h._signing


def sfxtool(h, *args):
    return subprocess.run([h.sfxtool, *args], capture_output=True, timeout=120)


def sfxtool_info(h, path):
    r = sfxtool(h, "info", "--json", path)
    check(r.returncode == 0, f"sfxtool info {path}: exit code {r.returncode}: {r.stderr!r}")
    return json.loads(r.stdout)


def expect_signature_accepted(h, path):
    rc, out = signer(h).verify(path)
    check(rc == 0 and b"Signature verification: ok" in out,
          f"osslsigncode verify {path}: exit code {rc}\n{out.decode(errors='replace')}")


def expect_signed_and_sound(h, path, data):
    """sfxtool verify accepts the signed installer, and info reports the
    certificate table where the PE header puts it."""
    r = sfxtool(h, "verify", path)
    check(r.returncode == 0, f"sfxtool verify {path}: exit code {r.returncode}: "
                             f"{(r.stdout + r.stderr).decode(errors='replace')}")
    info = sfxtool_info(h, path)
    offset, size = certificate_table(data)
    regions = {region["name"]: (region["offset"], region["length"]) for region in info["regions"]}
    check(info["signed"] is True and info["sound"] is True,
          f"sfxtool info {path}: signed {info['signed']}, sound {info['sound']}")
    check(regions.get("certificate table") == (offset, size),
          f"sfxtool info {path}: certificate table {regions.get('certificate table')}, "
          f"the PE header says {(offset, size)}")
    return info


def signed_pair(h, folder):
    """The shipped stub's installer and the 64-bit twin's, packed by sfxtool
    and signed: {arch: (path, bytes, sfxtool info)}."""
    out = {}
    for arch, (stub, program) in h.stubs.items():
        plain = os.path.join(folder, f"{arch}.exe")
        r = sfxtool(h, "pack", "--loader", stub, "--title", b"Produit sign\xc3\xa9 1.0",
                    "--no-startup-prompt", "-o", plain, program)
        check(r.returncode == 0, f"sfxtool pack ({arch}): {r.stderr!r}")
        unsigned = read_bytes(plain)
        check(len(unsigned) % 8 == 0, f"sfxtool pack ({arch}) wrote {len(unsigned)} bytes, "
                                      "not a multiple of 8")
        check(certificate_table(unsigned) == (0, 0), f"the {arch} stub is signed already")
        check(sfxtool_info(h, plain)["signed"] is False, f"sfxtool info calls {plain} signed")
        path = os.path.join(folder, f"{arch} signed.exe")
        data = signer(h).sign(plain, path)
        offset, size = certificate_table(data)
        check(offset == len(unsigned) and offset + size == len(data),
              f"{arch}: certificate table at {offset} ({size} bytes) in {len(data)}; "
              f"unsigned length {len(unsigned)}: signing should add no padding")
        check(data[offset - 40:offset] == unsigned[-40:], f"{arch}: signing changed the table")
        out[arch] = (path, data, None)
    return out


@case("signed installers (shipped stub, 64-bit twin): osslsigncode and sfxtool accept them; they run")
def signed_installers(h):
    c = CaseDir(h, "signed")
    pair = signed_pair(h, c.path)
    for arch, (path, data, _) in pair.items():
        with row(arch):
            expect_signature_accepted(h, path)
            expect_signed_and_sound(h, path, data)
    path, data, _ = pair[h.arch]
    info = sfxtool_info(h, path)
    table = {"SetupDataOffset": info["table"]["setup_data_offset"],
             "SecondaryDataOffset": info["table"]["secondary_data_offset"]}
    run = c.run(quoted_command(path, b" /x"))
    expect_boxes(run, [])
    expect_handover(c, table, c.tmp, path, b"/x")


@case("signed installers with one payload byte changed: damaged-files box; sfxtool verify exits 1")
def signed_damaged(h):
    c = CaseDir(h, "signed damaged")
    pair = signed_pair(h, c.path)
    rows = [
        ("last byte of SetupDataId", lambda info: info["table"]["setup_data_offset"] + 7),
        # Past the block's 16-byte header: its packed data, checked by its
        # data checksum.
        ("a byte in the header block",
         lambda info: info["header"]["offset"] + 16 + info["header"]["packed_size"] // 2),
    ]
    for arch, (path, data, _) in pair.items():
        info = sfxtool_info(h, path)
        for i, (what, where) in enumerate(rows):
            with row(f"{arch}, {what}"):
                at = where(info)
                check(at < info["table"]["offset"], f"byte {at} is not in the payload")
                bent = bytearray(data)
                bent[at] ^= 0xFF
                damaged = os.path.join(c.path, f"{arch} damaged {i}.exe")
                with open(damaged, "wb") as f:
                    f.write(bent)
                r = sfxtool(h, "verify", damaged)
                check(r.returncode == 1, f"sfxtool verify: exit code {r.returncode}, expected 1")
                rc, out = signer(h).verify(damaged)
                check(rc != 0, "osslsigncode verify still accepts the signature")
                if arch == h.arch:
                    expect_refused(c, damaged, DAMAGED)


@case("signed installer whose length was not a multiple of 8: padded by signing, it runs")
def signed_padded(h):
    c = CaseDir(h, "signed padded")
    plain = os.path.join(c.path, "unpadded.exe")
    table = h.make_installer(plain, "--length-mod8", "3")
    unsigned = read_bytes(plain)
    check(len(unsigned) % 8 == 3, f"fixture of {len(unsigned)} bytes")
    path = os.path.join(c.path, "signed.exe")
    data = signer(h).sign(plain, path)
    offset, size = certificate_table(data)
    check(offset == len(unsigned) + 5 and offset + size == len(data),
          f"certificate table at {offset}, unsigned length {len(unsigned)}")
    check(data[len(unsigned):offset] == bytes(5), f"padding {data[len(unsigned):offset]!r}")
    expect_signature_accepted(h, path)
    expect_signed_and_sound(h, path, data)
    run = c.run(quoted_command(path))
    expect_boxes(run, [])
    expect_handover(c, table, c.tmp, path, b"")


# ---- Main --------------------------------------------------------------------

def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--arch", required=True, choices=("i686", "x86_64"),
                        help="the stub that runs: the shipped one or its 64-bit twin")
    parser.add_argument("cases", nargs="*", help="run only cases whose name holds one of these")
    opts = parser.parse_args()
    try:
        h = Harness(opts.build, opts.work, opts.arch)
    except Failure as e:
        print(f"e2e: {e}")
        print("0 passed, 1 failed")
        return 1
    passed = failed = 0
    began = time.monotonic()
    for name, fn in CASES:
        if opts.cases and not any(word in name for word in opts.cases):
            continue
        start = time.monotonic()
        try:
            fn(h)
        except Failure as e:
            failed += 1
            print(f"FAIL {name}: {e}")
        except Exception:
            failed += 1
            print(f"FAIL {name}:\n{traceback.format_exc()}")
        else:
            passed += 1
            print(f"ok   {name} ({time.monotonic() - start:.1f} s)")
        sys.stdout.flush()
    h.close()
    print(f"e2e: the cases took {time.monotonic() - began:.0f} s")
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
