"""Runs where no one can answer a box: the installer started in a window
station that is not visible, as a deployment tool's service starts it. No
box may show; the loader's entry goes to the event log."""

import re

from cases import case
from harness import Skip, check, row
from harness.expect import (DAMAGED, LOADER_DECLINED, LOADER_FAILED, SETUP_EXIT_CODE, TITLE,
                            CaseDir, expect_handover, listing)
from harness.wine import quoted_command

STATION = "E2EService"
WSF_VISIBLE = 1
EVENTLOG_ERROR, EVENTLOG_WARNING = 1, 2
NOT_ASKED = (b"Question non pos\xe9e: personne ne peut r\xe9pondre dans cette session. "
             b"R\xe9ponse: Non. /SP- omet la question.")
# Wine keeps no event log: its ReportEventW writes each string of an entry
# to its "eventlog" debug channel, errors as err, warnings as warn.
EVENT_LINE = re.compile(rb"^([0-9a-f]+):[0-9a-f]+:(err|warn):eventlog:ReportEventW (.*)$")


SHORT_ESCAPES = {"n": "\n", "r": "\r", "t": "\t", '"': '"', "\\": "\\"}


def wine_string(raw):
    """The bytes (Windows-1252) of a wide string as Wine's debug output
    writes it: L"..." with \\n, \\r, \\t, \\", \\\\ and \\XXXX (four hex digits)
    for the other characters outside printable ASCII."""
    check(raw.startswith(b'L"') and raw.endswith(b'"'),
          f"not a whole debug string (cut short?): {raw!r}")
    text = raw[2:-1].decode("ascii")
    out, i = [], 0
    while i < len(text):
        if text[i] != "\\":
            out.append(text[i])
            i += 1
        elif text[i + 1] in SHORT_ESCAPES:
            out.append(SHORT_ESCAPES[text[i + 1]])
            i += 2
        else:
            out.append(chr(int(text[i + 1:i + 5], 16)))
            i += 5
    return "".join(out).encode("cp1252")


def entries(run):
    """(source, type, id, strings) of each entry the loader wrote: the
    calls from the relay trace, their strings from Wine's debug channel."""
    calls = [(name, args) for name, args in run.calls
             if name in ("RegisterEventSourceA", "ReportEventA")]
    texts = []
    for line in run.trace.splitlines():
        m = EVENT_LINE.match(line.rstrip(b"\r"))
        if m and int(m.group(1), 16) == run.pid:
            texts.append(wine_string(m.group(3)))
    out, source = [], None
    for name, args in calls:
        if name == "RegisterEventSourceA":
            source = args[1].text
        else:
            # A 64-bit trace shows whole registers: keep each argument's own
            # width (WORD type and count, DWORD id).
            count = args[5].value & 0xFFFF
            out.append((source, args[1].value & 0xFFFF, args[3].value & 0xFFFFFFFF,
                        texts[:count]))
            texts = texts[count:]
    return out


def run_unseen(h, c, installer, tail=b""):
    """Runs the installer in a window station that is not visible; checks
    that it ended by itself within the time-out, showed nothing and left
    nothing. Skips where Wine makes the station visible."""
    before = listing([c.tmp, *h.wine_temps])
    run = h.launch(c.path, quoted_command(installer, tail), c.env(),
                   timeout=60 if h.emulated else 20, station=STATION)
    check(run.station is not None, "the launcher made no window station")
    if run.station & WSF_VISIBLE:
        raise Skip(f"Wine made window station {STATION} visible (flags {run.station:#x})")
    check(not run.boxes, f"boxes {run.boxes!r}")
    check(not run.windows, f"windows on the display {run.windows!r}")
    after = listing([c.tmp, *h.wine_temps])
    check(after == before, f"left behind: {sorted(after - before)}; gone: {sorted(before - after)}")
    return run


@case("unattended: where no one can see a box, a damaged installer ends at once with exit code 1 and an error entry in the event log")
def unattended_failure(h):
    c = CaseDir(h, "unattended failure")
    installer, _ = c.installer("--program-adler", "adler+1")
    run = run_unseen(h, c, installer)
    check(run.exit_code == LOADER_FAILED, f"exit code {run.exit_code}, expected {LOADER_FAILED}")
    check(c.received() is None, "the setup program ran")
    got = entries(run)
    expected = [(b"setup.exe", EVENTLOG_ERROR, LOADER_FAILED, [DAMAGED])]
    check(got == expected, f"event log {got!r}, expected {expected!r}")


@case("unattended: where no one can see a box, the question is not asked: exit code 2 and a warning entry; /SP- runs the setup program")
def unattended_question(h):
    c = CaseDir(h, "unattended question")
    installer, table = c.installer("--ask", "--title", TITLE)
    with row("asking"):
        run = run_unseen(h, c, installer)
        check(run.exit_code == LOADER_DECLINED,
              f"exit code {run.exit_code}, expected {LOADER_DECLINED}")
        check(c.received() is None, "the setup program ran")
        question = b"Vous allez installer " + TITLE + b". Souhaitez-vous continuer?"
        got = entries(run)
        expected = [(b"setup.exe", EVENTLOG_WARNING, LOADER_DECLINED, [question, NOT_ASKED])]
        check(got == expected, f"event log {got!r}, expected {expected!r}")
    with row("/SP-"):
        run = run_unseen(h, c, installer, b" /SP-")
        check(run.exit_code == SETUP_EXIT_CODE,
              f"exit code {run.exit_code}, expected {SETUP_EXIT_CODE}")
        expect_handover(c, table, c.tmp, installer, b"/SP-")
        check(not entries(run), f"event log {entries(run)!r}")
