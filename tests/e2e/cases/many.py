"""Many installers at once in one temporary folder: each its own private
folder or its own box, and nothing left."""

import os
import shutil
import time

from cases import case
from harness import Failure, check
from harness.expect import (DAMAGED, NOT_A_PROGRAM, CaseDir, error_box, expect_boxes_only,
                            expect_handover, listing)
from harness.wine import quoted_command, win_path

DAMAGED_ROWS = [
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


@case("16 installers at once (8 where 32-bit code is emulated) in one temporary folder, then half of them damaged: each its own folder or box, nothing left")
def many_at_once(h):
    at_once(h, 8 if h.emulated else 16)


def at_once(h, count):
    """`count` sound installers at once, then count/2 sound and count/2
    damaged ones (drawn evenly from DAMAGED_ROWS)."""
    half = count // 2
    damaged = [DAMAGED_ROWS[i * len(DAMAGED_ROWS) // half] for i in range(half)]
    shared = CaseDir(h, "many")
    sound, table = shared.installer(name="sound.exe")
    # Sound and damaged ones interleaved, so that they start side by side.
    phases = [(f"{count} sound", [None] * count),
              (f"{half} sound and {half} damaged",
               [row for pair in zip([None] * half, damaged) for row in pair])]
    for p, (phase, rows) in enumerate(phases):
        jobs = []
        for i, row in enumerate(rows):
            c = CaseDir(h, f"many {p} {i:02}")
            if row is None:
                installer = os.path.join(c.path, "setup.exe")
                shutil.copyfile(sound, installer)
            else:
                installer, _ = c.installer(*(row[1] or []), program=row[1] is not None)
            # The program stays a second, so that all the folders are there
            # at the same time.
            env = c.env(TMP=win_path(shared.tmp).encode(), TEMP=win_path(shared.tmp).encode(),
                        E2E_SLEEP_MS=b"1000")
            jobs.append((c, quoted_command(installer), env))
        before = listing([shared.tmp, *h.wine_temps])
        began = time.monotonic()
        runs, answered = h.launch_many(shared.path, jobs, timeout=120)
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
