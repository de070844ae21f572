"""Running programs under Wine and watching the X display.

Every program is started by the launcher helper, which hands CreateProcessA
an exact command line and an exact environment (Wine replaces TMP and TEMP
of a program started from Unix, so they can only be set from inside). Boxes
are read from Wine's relay trace of the program's own process and answered
from outside with xdotool keys once their window is on the display; the
launcher reports the program's exit code and exit time.
"""

import contextlib
import os
import select
import subprocess
import time

from harness import Failure, check, read_bytes
from harness.relay import box_returns, relay_calls

ARCHS = ("i686", "x86_64")


def win_path(path):
    """The Wine path of a Unix path (drive Z: is the Unix root), as
    scripts/lib/wine.sh's winpath writes it."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def quoted_command(path, tail=b""):
    return b'"' + win_path(path).encode() + b'"' + tail


class Run:
    exit_code = None   # the started program's exit code
    ended = None       # its exit time: FILETIME units (100 ns), UTC
    pid = None         # its Windows process id
    calls = ()         # its relayed calls
    windows = ()       # names of the windows that showed up and were answered
    answers = ()       # what each box returned
    wine_errors = ()   # Wine's own error lines during the run
    station = None     # UOI_FLAGS of the window station made for the run, if one was
    trace = b""        # the whole relay trace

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
    """The running target (`arch`): its Wine, its stub and helpers, the
    display, and the environment every program it starts gets."""

    def __init__(self, build, work, arch):
        self.build = build
        self.work = work
        self.arch = arch
        # The Wine of this target, chosen by scripts/lib/wine.sh's wine_start.
        self.wine = os.environ["WINE"]
        # 32-bit code runs in an emulated machine: slow, so some cases do less.
        self.emulated = os.environ.get("E2E_EMULATED") == "1"
        # What the programs started get; changed only for a while, through
        # environment().
        self.environ = dict(os.environ)
        self.stub = self.target_file("SetupLdr.exe")
        self.launcher = self.helper("e2e_launcher.exe")
        self.setupprog = self.helper("e2e_setupprog.exe")
        self.maker = self.native("e2e_fixture_maker")
        self.sfxtool = self.native("sfxtool")
        # Both stubs and their stand-in setup programs, for what is only
        # packed, signed and verified.
        self.stubs = {a: (self.target_file("SetupLdr.exe", a), self.helper("e2e_setupprog.exe", a))
                      for a in ARCHS}
        prefix = self.environ["WINEPREFIX"]
        # Wine's own temporary folders: nothing may be left there either.
        self.wine_temps = [os.path.join(prefix, "drive_c", "windows", "temp")]
        users = os.path.join(prefix, "drive_c", "users")
        for user in sorted(os.listdir(users)) if os.path.isdir(users) else []:
            for sub in ("Temp", os.path.join("AppData", "Local", "Temp")):
                if os.path.isdir(os.path.join(users, user, sub)):
                    self.wine_temps.append(os.path.join(users, user, sub))
        self.keepalive = self.start_keepalive(self.helper("e2e_keepalive.exe"))
        self.baseline = set(self.visible_windows())

    # -- what the build made

    @staticmethod
    def _present(path):
        check(os.path.isfile(path), f"missing {path}: run scripts/build.sh first")
        return path

    def target_file(self, name, arch=None):
        """A file of a Windows target's build (the running one by default)."""
        return self._present(os.path.join(self.build, "win-" + (arch or self.arch), name))

    def helper(self, name, arch=None):
        """A Windows test helper of a target's build (the running one by
        default)."""
        return self.target_file(os.path.join("tests", "e2e", "winhelpers", name), arch)

    def native(self, name):
        """A program of the host build."""
        return self._present(os.path.join(self.build, "native", name))

    # -- the environment

    @contextlib.contextmanager
    def environment(self, **changes):
        """Programs started inside get these variables too."""
        saved = self.environ
        self.environ = dict(saved, **changes)
        try:
            yield
        finally:
            self.environ = saved

    def start(self, args, env=None, **kw):
        """Starts a Windows program from Unix; `env` adds to the
        environment."""
        return subprocess.Popen([self.wine, *args], env=dict(self.environ, **(env or {})), **kw)

    # -- Wine's desktop

    def start_keepalive(self, program):
        """Starts the program that keeps Wine's desktop process up for the
        whole run, and waits until the desktop is there."""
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

    # -- runs

    def launch(self, folder, command_line, env=None, answers=(), timeout=60, station=None,
               utf8=False, cwd=None):
        """Runs `command_line` (bytes, exact) through the launcher, with the
        environment changes `env` (name: bytes, or None to unset). Each box
        that shows is answered with the next key of `answers` (Return when
        none is left, so a stray box cannot hang the run). With `station`,
        the program starts in a new window station of that name. With `utf8`,
        the command line and the values are UTF-8 and reach the program
        through the wide calls: paths that the ANSI code page cannot hold.
        With `cwd` (a folder here), the program starts with that folder as
        its current folder, as from a shell there."""
        for attempt in range(3):
            try:
                return self.begin(folder, command_line, env, timeout, station,
                                  utf8, cwd).wait(list(answers))
            except NotStarted as failure:
                # Wine's answer when the new process dies in its own start-up,
                # before any of the program's code (the preloader's reservation
                # lost to address randomisation, say). A fault of the program
                # would show on every attempt.
                if attempt == 2:
                    raise
                print(f"     {failure}; started again", flush=True)

    def begin(self, folder, command_line, env=None, timeout=60, station=None, utf8=False,
              cwd=None):
        """Starts what launch() runs and returns at once: a Launch, whose
        wait() answers the boxes and gives the Run."""
        cmd_file = os.path.join(folder, "launch.cmd")
        env_file = os.path.join(folder, "launch.env")
        with open(cmd_file, "wb") as f:
            f.write(command_line)
        with open(env_file, "wb") as f:
            for name, value in (env or {}).items():
                f.write(b"-" + name.encode() + b"\n" if value is None
                        else name.encode() + b"=" + value + b"\n")
        trace_path = os.path.join(folder, "relay.log")
        with open(trace_path, "wb") as trace:
            proc = self.start([self.launcher], stdout=subprocess.PIPE, stderr=trace,
                              env={"E2E_CMDLINE_FILE": win_path(cmd_file),
                                   "E2E_ENV_FILE": win_path(env_file),
                                   "E2E_TIMEOUT_MS": str(timeout * 1000),
                                   "WINEDEBUG": "-all,err+all,warn+eventlog,+pid,+relay",
                                   **({"E2E_STATION": station} if station else {}),
                                   **({"E2E_UTF8": "1"} if utf8 else {})}, cwd=cwd)
        return Launch(self, proc, trace_path, timeout)

    def new_windows(self):
        """The windows on the display that were not there when the run of
        cases began (boxes, mostly)."""
        return [w for w in self.visible_windows() if w not in self.baseline]

    def answer_boxes(self, proc, answers, timeout):
        seen = []
        current, pressed_at, presses = None, 0.0, 0
        deadline = time.monotonic() + timeout
        while proc.poll() is None:
            if time.monotonic() > deadline:
                proc.kill()
                raise Failure("the run did not end in time")
            shown = self.new_windows()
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

    def launch_many(self, folder, jobs, timeout):
        """Starts every job (case folder, command line, environment) at once,
        each through its own launcher, and waits for all, while the answering
        helper closes every box that shows (several boxes at once are more
        than keys from outside can answer). Returns their Runs in order and
        the (caption, text) of every box answered."""
        record = os.path.join(folder, "answered.bin")
        stop = os.path.join(folder, "answered.stop")
        if os.path.exists(stop):
            os.remove(stop)
        answerer = self.start([self.helper("e2e_answer.exe")],
                              env={"E2E_RECORD": win_path(record), "E2E_STOP": win_path(stop),
                                   "E2E_TIMEOUT_MS": str((timeout + 30) * 1000)})
        started = []
        try:
            for c, line, env in jobs:
                started.append(self.begin(c.path, line, env, timeout))
            deadline = time.monotonic() + timeout + 30
            while any(run.running() for run in started):
                check(time.monotonic() < deadline, f"the runs did not end within {timeout + 30} s")
                time.sleep(0.1)
            open(stop, "wb").close()
            check(answerer.wait(timeout=60) == 0, "the answering helper did not stop")
        finally:
            for run in started:
                run.kill()
            if answerer.poll() is None:
                answerer.kill()
                answerer.wait()
        parts = read_bytes(record).split(b"\0")
        answered = list(zip(parts[0:-1:2], parts[1:-1:2]))
        return [run.result([]) for run in started], answered


ERROR_INTERNAL_ERROR = 1359


class NotStarted(Failure):
    """The launcher's CreateProcess failed because the new process ended in
    Wine's own start-up with no exit code."""


class Launch:
    """A run through the launcher, under way (Harness.begin)."""

    def __init__(self, harness, proc, trace_path, timeout):
        self.harness = harness
        self.proc = proc
        self.trace_path = trace_path
        self.timeout = timeout

    def running(self):
        return self.proc.poll() is None

    def wait_for_window(self, timeout=60):
        """Waits until a new window (a box) shows; fails when the run ends
        first or none shows in time."""
        deadline = time.monotonic() + timeout
        while not self.harness.new_windows():
            check(self.running(), "the run ended before a window showed")
            check(time.monotonic() < deadline, f"no window showed within {timeout} s")
            time.sleep(0.1)

    def wait(self, answers=()):
        """Answers each box with the next key of `answers` (Return when none
        is left) until the run ends; the Run."""
        try:
            windows = self.harness.answer_boxes(self.proc, list(answers), self.timeout + 30)
        finally:
            self.kill()
        return self.result(windows)

    def kill(self):
        if self.running():
            self.proc.kill()
            self.proc.wait()

    def output(self):
        """What the launcher printed. It prints all of it before it ends, so
        the pipe then holds it all; a program that outlives it (its child
        killed at the timeout, the grandchild not) may keep the pipe open for
        ever, so the pipe is not read to its end."""
        self.proc.wait()
        fd = self.proc.stdout.fileno()
        os.set_blocking(fd, False)
        chunks = []
        while True:
            try:
                chunk = os.read(fd, 65536)
            except BlockingIOError:
                break
            if not chunk:
                break
            chunks.append(chunk)
        return b"".join(chunks).decode(errors="replace")

    def result(self, windows):
        """The Run, once the launcher has ended; `windows` are the names of
        the windows that were answered."""
        out = self.output()
        trace = read_bytes(self.trace_path)
        run = Run()
        run.windows = windows
        # Every path of the launcher's main says something first: silence
        # means it died in Wine's own start-up, as the error below says of
        # the program it starts.
        if not out.strip() and not windows:
            raise NotStarted("launcher: nothing (it died in Wine's start-up)")
        for line in out.split():
            key, _, value = line.partition("=")
            if key == "pid":
                run.pid = int(value)
            elif key == "exit":
                run.exit_code = int(value)
            elif key == "ended":
                run.ended = int(value)
            elif key == "station":
                run.station = int(value)
            elif line == f"error={ERROR_INTERNAL_ERROR}" and len(out.split()) == 1:
                raise NotStarted(f"launcher: {out.strip()} (the process died in Wine's start-up)")
            else:
                raise Failure(f"launcher: {out.strip()}")
        check(run.pid is not None and run.exit_code is not None,
              f"launcher reported {out.strip()!r}")
        run.trace = trace
        run.calls = relay_calls(trace, run.pid)
        run.answers = box_returns(trace, run.pid)
        run.wine_errors = [line for line in trace.splitlines() if b":err:" in line][:10]
        return run
