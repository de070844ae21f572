"""From the start of an installer to the end of its setup program, nothing
that another process of the same user does changes what runs: the
installer's file is held while the program reads it, a file swapped in at
the installer's name before the loader opens it is refused, and a program
changed between its writing and its start never starts."""

import os
import subprocess

from cases import case
from harness import check
from cases.folder import child_boxes
from harness.expect import (DAMAGED, LOADER_FAILED, RUN_FAILED, CaseDir, error_box, expect_boxes,
                            expect_handover, listing)
from harness.wine import quoted_command, win_path


@case("while the setup program runs, its installer can be read but not renamed or written")
def installer_held(h):
    c = CaseDir(h, "installer held")
    installer, table = c.installer()
    access = os.path.join(c.path, "access.txt")
    run = c.run(quoted_command(installer), c.env(E2E_INSTALLER_ACCESS=win_path(access).encode()))
    expect_boxes(run, [])
    expect_handover(c, table, c.tmp, installer, b"")
    with open(access, "rb") as f:
        said = dict(item.split(b"=") for item in f.read().split())
    # 32: a sharing violation.
    check(said == {b"rename": b"32", b"write": b"32", b"read": b"0", b"shared": b"0"},
          f"what the setup program could do with its installer: {said!r}")


@case("an installer put at the name of one that was started, before it opens itself: refused as damaged, nothing runs")
def swapped_before_open(h):
    c = CaseDir(h, "swapped before open")
    installer, _ = c.installer()
    # Another installer of the same stub: were it read, its program would
    # run and write the record.
    other, _ = c.installer(name="other.exe")
    report = os.path.join(c.path, "swap.txt")
    command = b" ".join(win_path(p).encode().join([b'"', b'"'])
                        for p in (h.helper("e2e_swapbefore.exe"), installer, other, report))
    # The helper starts the installer and ends with its exit code.
    before = listing([c.tmp, *h.wine_temps])
    run = h.launch(c.path, command, c.env(), timeout=240 if h.emulated else 60)
    check(listing([c.tmp, *h.wine_temps]) == before, "something was left behind")
    with open(report, "rb") as f:
        said = f.read()
    check(said == b"swapped", f"the helper: {said!r}")
    check(run.exit_code == LOADER_FAILED, f"exit code {run.exit_code}")
    check(child_boxes(run) == error_box(DAMAGED), f"boxes {child_boxes(run)!r}")
    check(c.received() is None, "a setup program ran")


@case("a setup program that another process changes as the loader closes it never starts; nothing is left")
def changed_before_hold(h):
    c = CaseDir(h, "changed before hold")
    installer, _ = c.slow_installer(43)
    for attempt in range(3):
        c.forget()
        grabber = h.start([h.helper("e2e_grabwrite.exe"), win_path(c.tmp), "500", "300000",
                           "change"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        try:
            run = c.run(quoted_command(installer))
            said = grabber.communicate(timeout=120)[0].split()
        finally:
            if grabber.poll() is None:
                grabber.kill()
                grabber.wait()
        if said == [b"held", b"changed"]:
            check(c.received() is None, "the changed program ran")
            check(len(run.boxes) == 1 and run.boxes[0][1].startswith(RUN_FAILED + b".\r\n\r\nErreur 5: "),
                  f"boxes {run.boxes!r}")
            print(f"     changed by the helper: refused (attempt {attempt + 1})")
            return
        # Missed: the program ran as written.
        expect_boxes(run, [])
        print(f"     attempt {attempt + 1}: the helper said {said!r}")
    check(False, "the helper never changed the program between its writing and its hold")
