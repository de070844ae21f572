"""What the cases expect: the loader's texts, a case's own folder with its
installer, and the checks of a run."""

import os
import random
import re
import subprocess

from harness import check
from harness.wine import quoted_command, win_path

# ---- The loader's texts (Windows-1252) ---------------------------------------

DAMAGED = (b"Les fichiers d'installation sont endommag\xe9s. "
           b"Veuillez vous procurer une nouvelle copie du programme.")
TEMP_FAILED = (b"Impossible de cr\xe9er un fichier temporaire. Installation abandonn\xe9e")
RUN_FAILED = (b"Impossible d'ex\xe9cuter un fichier dans le r\xe9pertoire temporaire. "
              b"Installation abandonn\xe9e")
# Wine's own text for code 193 keeps its insert mark as it is; the period
# follows it.
NOT_A_PROGRAM = RUN_FAILED + b".\r\n\r\nErreur 193: Bad EXE format for %1."
ERROR_BOX = (b"Erreur", 0x10)
QUESTION_BOX = (b"Setup", 0x24)
TITLE = b"Produit d'\xe9t\xe9 1.0"

# Every text the error box can show, the period rule applied.
KNOWN_BOXES = [re.compile(p, re.S) for p in (
    re.escape(DAMAGED), rb"File not found\.", rb"Invalid filename\.", rb"Too many open files\.",
    rb"File access denied\.", rb"Read beyond end of file\.", rb"Disk full\.", rb"Out of memory\.",
    rb"Format result longer than 4096 characters\.", rb"I/O error -?[0-9]+\.",
    rb"zlib: Internal error\. Code -?[0-9]+\.",
    re.escape(TEMP_FAILED) + rb"\.\r\n\r\nErreur -?[0-9]+: .*",
    re.escape(RUN_FAILED) + rb"\.\r\n\r\nErreur -?[0-9]+: .*")]

# The stand-in setup program ends with this one, which the loader passes on.
SETUP_EXIT_CODE = 5
# The loader's own exit codes: after an error box, and when the start-up
# question was not answered Yes.
LOADER_FAILED = 1
LOADER_DECLINED = 2


def error_box(text):
    return [(ERROR_BOX[0], text, ERROR_BOX[1])]


def question_box(title):
    return [(QUESTION_BOX[0], b"Vous allez installer " + title + b". Souhaitez-vous continuer?",
             QUESTION_BOX[1])]


# ---- A case's folder -----------------------------------------------------------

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

    def installer(self, *options, name="setup.exe", program=True):
        """Writes an installer into the folder around the stand-in setup
        program (around filler bytes when `program` is false), with the
        fixture maker's `options`; returns its path and its table as
        written."""
        path = os.path.join(self.path, name)
        chosen = ["--program", self.h.setupprog] if program else []
        r = subprocess.run([self.h.maker, "--loader", self.h.stub, *chosen, "--out", path,
                            *options], capture_output=True, timeout=60)
        check(r.returncode == 0, f"fixture maker failed: {r.stderr.decode(errors='replace')}")
        return path, {k: int(v) for k, v in (line.split("=") for line in r.stdout.decode().split())}

    def slow_installer(self, seed):
        """An installer whose program is the stand-in with 8 MiB that do not
        compress behind it: the loader writes it long enough for a helper to
        find it meanwhile. Returns what installer() does."""
        program = os.path.join(self.path, "big setup.exe")
        with open(self.h.setupprog, "rb") as f:
            data = f.read()
        with open(program, "wb") as f:
            f.write(data + random.Random(seed).randbytes(8 << 20))
        return self.installer("--program", program, program=False)

    def env(self, **more):
        env = {"TMP": win_path(self.tmp).encode(), "TEMP": win_path(self.tmp).encode(),
               "E2E_RECORD": win_path(self.record).encode(),
               "E2E_EXIT_CODE": str(SETUP_EXIT_CODE).encode()}
        env.update(more)
        return env

    def run(self, command_line, env=None, answers=(), utf8=False):
        """Runs the loader; checks its exit code (the setup program's when it
        ran, 1 after an error box, 2 when the question was declined) and
        that no file is left in the temporary folders. `utf8`: as
        Harness.launch."""
        env = env or self.env()
        before = listing([self.tmp, *self.h.wine_temps])
        run = self.h.launch(self.path, command_line, env, answers, utf8=utf8)
        after = listing([self.tmp, *self.h.wine_temps])
        if self.received() is not None:
            expected = int(env.get("E2E_EXIT_CODE") or b"0")
        else:
            expected = LOADER_FAILED if any(box[0] == ERROR_BOX[0] for box in run.boxes) \
                else LOADER_DECLINED
        check(run.exit_code == expected,
              f"exit code {run.exit_code} ({run.exit_code:#x}), expected {expected}")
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


# ---- Checks of a run -----------------------------------------------------------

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


def expect_private_program(own, temp_folder, what="the setup program"):
    """`own`, the Wine path a program ran as, is a file LDQXXXXXXXX.tmp in a
    folder of the loader's own, LDQ-XXXXXXXX.tmp, in `temp_folder` (both
    named from random numbers)."""
    folder = win_path(temp_folder).encode() + b"\\"
    check(re.fullmatch(re.escape(folder) + rb"LDQ-[0-9A-F]{8}\.tmp\\LDQ[0-9A-F]{8}\.tmp",
                       own, re.S) is not None,
          f"{what} ran as {own!r}, expected LDQ-XXXXXXXX.tmp\\LDQXXXXXXXX.tmp in {folder!r}")


def expect_handover(case, table, temp_folder, installer, tail):
    """The setup program ran from its private folder in `temp_folder` with
    the hand-over command line. Returns the program's path."""
    record = case.received()
    check(record is not None, "the setup program did not run")
    line, own = record
    expect_private_program(own, temp_folder)
    program = b'"' + own + b'"' if b" " in own else own
    installer_path = win_path(installer).encode()
    if b" " in installer_path:
        installer_path = b'"' + installer_path + b'"'
    expected = b"%s /SL %s %d %d %s" % (program, installer_path, table["SetupDataOffset"],
                                        table["SecondaryDataOffset"], tail)
    check(line == expected, f"hand-over {line!r}, expected {expected!r}")
    return own
