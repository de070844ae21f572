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
  path; the temporary folders are listed before and after.
"""

import argparse
import os
import re
import select
import shutil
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


# ---- Running programs --------------------------------------------------------

class Run:
    exit_code = None   # the started program's exit code
    pid = None         # its Windows process id
    calls = ()         # its relayed calls
    windows = ()       # names of the windows that showed up and were answered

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
    def __init__(self, build, work):
        self.work = work
        self.wine, self.tree = self.pick_arch(build)
        helpers = os.path.join(self.tree, "tests", "e2e", "winhelpers")
        self.stub = os.path.join(self.tree, "SetupLdr.exe")
        self.launcher = os.path.join(helpers, "e2e_launcher.exe")
        self.setupprog = os.path.join(helpers, "e2e_setupprog.exe")
        self.holdopen = os.path.join(helpers, "e2e_holdopen.exe")
        self.tempdir = os.path.join(helpers, "e2e_tempdir.exe")
        self.maker = os.path.join(build, "native", "e2e_fixture_maker")
        for path in (self.stub, self.launcher, self.setupprog, self.holdopen, self.maker):
            check(os.path.isfile(path), f"missing {path}: run scripts/build.sh first")
        prefix = os.environ["WINEPREFIX"]
        # Wine's own temporary folders: nothing may be left there either.
        self.wine_temps = [os.path.join(prefix, "drive_c", "windows", "temp")]
        users = os.path.join(prefix, "drive_c", "users")
        for user in sorted(os.listdir(users)) if os.path.isdir(users) else []:
            for sub in ("Temp", os.path.join("AppData", "Local", "Temp")):
                if os.path.isdir(os.path.join(users, user, sub)):
                    self.wine_temps.append(os.path.join(users, user, sub))
        self.baseline = set(self.visible_windows())

    @staticmethod
    def pick_arch(build):
        """The shipped i686 stub under 32-bit Wine when this machine runs it,
        else its 64-bit twin (same sources) under wine64."""
        probe = os.path.join(build, "win-i686", "tests", "e2e", "winhelpers", "e2e_probe.exe")
        if os.path.exists(WINE32) and os.path.isfile(probe):
            try:
                rc = subprocess.run([WINE32, probe], stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL, timeout=60).returncode
            except (OSError, subprocess.TimeoutExpired):
                rc = None
            if rc == 42:
                print("e2e: running the i686 stub under 32-bit Wine")
                return WINE32, os.path.join(build, "win-i686")
        print("e2e: 32-bit Windows programs do not run here; running the 64-bit twin "
              "of the stub (win-x86_64, same sources) under wine64")
        return WINE64, os.path.join(build, "win-x86_64")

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

    def make_installer(self, path, *options):
        """Writes an installer around the stand-in setup program; returns the
        table as written."""
        r = subprocess.run([self.maker, "--loader", self.stub, "--program", self.setupprog,
                            "--out", path, *options], capture_output=True, timeout=60)
        check(r.returncode == 0, f"fixture maker failed: {r.stderr.decode(errors='replace')}")
        return {k: int(v) for k, v in (line.split("=") for line in r.stdout.decode().split())}

    def start(self, args, **kw):
        return subprocess.Popen([self.wine, *args], **kw)

    def launch(self, folder, command_line, env=None, answers=(), timeout=60):
        """Runs `command_line` (bytes, exact) through the launcher, with the
        environment changes `env` (name: bytes, or None to unset). Each box
        that shows is answered with the next key of `answers` (Return when
        none is left, so a stray box cannot hang the run)."""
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
        environ["WINEDEBUG"] = "-all,+pid,+relay"
        with open(trace_path, "wb") as trace:
            proc = self.start([self.launcher], stdout=subprocess.PIPE, stderr=trace, env=environ)
            windows = self.answer_boxes(proc, list(answers), timeout + 30)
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
            else:
                raise Failure(f"launcher: {out.strip()}")
        check(run.pid is not None and run.exit_code is not None,
              f"launcher reported {out.strip()!r}")
        run.calls = relay_calls(trace, run.pid)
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

    def __init__(self, h, name):
        self.h = h
        self.path = os.path.join(h.work, "cases", name + " dir")
        self.tmp = os.path.join(self.path, "tmp")
        os.makedirs(self.tmp)
        self.record = os.path.join(self.path, "record.bin")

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
    check(run.windows == names, f"windows on the display {run.windows!r}, expected {names!r}")


def error_box(text):
    return [(ERROR_BOX[0], text, ERROR_BOX[1])]


def question_box(title):
    return [(QUESTION_BOX[0], b"Vous allez installer " + title + b". Souhaitez-vous continuer?",
             QUESTION_BOX[1])]


def expect_handover(case, table, temp_folder, installer, tail):
    """The setup program ran from a file named by the system with the prefix
    LDQ in `temp_folder`, with the hand-over command line."""
    record = case.received()
    check(record is not None, "the setup program did not run")
    line, own = record
    folder = win_path(temp_folder).encode() + b"\\"
    check(re.fullmatch(re.escape(folder) + rb"LDQ[0-9A-Fa-f]{1,4}\.tmp", own, re.S) is not None,
          f"setup program ran as {own!r}, expected LDQxxxx.tmp in {folder!r}")
    program = b'"' + own + b'"' if b" " in own else own
    installer_path = win_path(installer).encode()
    if b" " in installer_path:
        installer_path = b'"' + installer_path + b'"'
    expected = b"%s /SL %s %d %d %s" % (program, installer_path, table["SetupDataOffset"],
                                        table["SecondaryDataOffset"], tail)
    check(line == expected, f"hand-over {line!r}, expected {expected!r}")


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
        try:
            run = c.run(quoted_command(installer))
            expect_boxes(run, error_box(text))
            check(c.received() is None, "the setup program ran")
        except Failure as e:
            raise Failure(f"{what}: {e}") from None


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
        try:
            expect_boxes(run, question_box(TITLE))
            if goes_on:
                expect_handover(c, table, c.tmp, installer, b"")
            else:
                check(c.received() is None, "the setup program ran")
        except Failure as e:
            raise Failure(f"answered {answer}: {e}") from None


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


# ---- Main --------------------------------------------------------------------

def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("cases", nargs="*", help="run only cases whose name holds one of these")
    opts = parser.parse_args()
    try:
        h = Harness(opts.build, opts.work)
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
    print(f"e2e: the cases took {time.monotonic() - began:.0f} s")
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
