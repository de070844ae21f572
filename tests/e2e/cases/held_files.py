"""Files that another program holds for a moment, as virus scanners do: the
loader waits them out, within its bounds, and leaves nothing behind."""

import os
import subprocess

from cases import case
from harness import check
from harness.expect import CaseDir, expect_boxes, expect_handover
from harness.wine import quoted_command, win_path


def steps(run, ms):
    """The loader's waits of one retry step: Sleep(ms) calls."""
    return sum(1 for n, args in run.calls if n == "Sleep" and args[0].value == ms)


@case("a setup program whose file a helper holds 4 s after it ends: nothing is left, the exit code is the program's")
def held_after_end(h):
    c = CaseDir(h, "held after end")
    installer, table = c.installer()
    hold = win_path(h.helper("e2e_holdshared.exe")).encode() + b"|4000"
    # run() checks the exit code (the program's) and that nothing is left.
    run = c.run(quoted_command(installer), c.env(E2E_HOLD_SELF=hold))
    expect_boxes(run, [])
    expect_handover(c, table, c.tmp, installer, b"")
    # The first deletion, 1.5 s after the end, met the holder and waited.
    waits = steps(run, 100)
    check(waits >= 1, "the file was not held when the loader deleted it")
    print(f"     the clean-up waited {waits} steps of 100 ms")


@case("a setup program that a helper opens for writing as the loader closes it still starts; nothing is left")
def held_after_extraction(h):
    c = CaseDir(h, "held after extraction")
    installer, table = c.slow_installer(28)
    # The helper opens the file while the loader writes it (or says it
    # missed that), so it holds it for writing from the loader's close on,
    # whatever the timing: the loader's next open must wait.
    for attempt in range(3):
        c.forget()
        grabber = h.start([h.helper("e2e_grabwrite.exe"), win_path(c.tmp), "1000", "300000"],
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        try:
            run = c.run(quoted_command(installer))
            said = grabber.communicate(timeout=120)[0].strip()
        finally:
            if grabber.poll() is None:
                grabber.kill()
                grabber.wait()
        expect_boxes(run, [])
        expect_handover(c, table, c.tmp, installer, b"")
        waits = steps(run, 250)
        if said == b"held":
            check(waits >= 1, "the helper held the program as the loader closed it, "
                              "but the loader did not wait")
            print(f"     held by the helper: the loader waited {waits} steps of 250 ms "
                  f"(attempt {attempt + 1})")
            return
        print(f"     attempt {attempt + 1}: the helper said {said!r}")
    check(False, "the helper never found the program while the loader wrote it")
