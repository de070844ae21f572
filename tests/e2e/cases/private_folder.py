"""The setup program's private folder: a new one each run, with a
descriptor that lets in nobody else, gone afterwards; and no library
planted in the temporary folder is loaded."""

import os
import re
import shutil
import subprocess

from cases import case
from harness import check, read_bytes
from harness.expect import CaseDir, expect_boxes, expect_handover, expect_private_program
from harness.wine import quoted_command, win_path


def zero_split(path, fields):
    """The zero-terminated fields of a record file."""
    parts = read_bytes(path).split(b"\0")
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
    installer, table = c.installer()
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
    run = h.launch(c.path, quoted_command(h.helper("e2e_descriptor.exe")),
                   {"E2E_RECORD": win_path(record).encode()})
    check(run.exit_code == 0, f"descriptor helper: exit code {run.exit_code}")
    valid, sddl, helper_user, elevation, owner = zero_split(record, 5)
    check(valid == b"valid", f"the system calls the descriptor {valid!r}: {sddl!r}")
    check(helper_user == user, f"helper user {helper_user!r}, setup program user {user!r}")
    # Elevated (Wine's processes are), the user's own entry is left out: the
    # same user's processes that are not elevated stay out of the folder.
    # The token's owner takes it unless SYSTEM or Administrators covers it
    # (Wine's elevated token is owned by a group of the user's, -513).
    first = user
    if elevation == b"elevated":
        first = None if owner in (b"S-1-5-18", b"S-1-5-32-544") else owner
    expected = b"D:P" + (b"(A;OICI;FA;;;%s)" % first if first else b"") + \
        b"(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)"
    check(sddl == expected, f"descriptor {sddl!r}, expected {expected!r}")
    name = os.path.basename(folders[0].replace(b"\\", b"/")).decode()
    print(f"     private folder {name} ({elevation.decode()}): {sddl.decode()}; "
          f"Wine reads back {own.decode()}")


@case("a version.dll planted in the temporary folder is not loaded by the setup program")
def planted_version_dll(h):
    c = CaseDir(h, "planted dll")
    shutil.copyfile(h.helper(os.path.join("planted", "version.dll")),
                    os.path.join(c.tmp, "version.dll"))
    marker = os.path.join(c.path, "marker.bin")
    # The version user ends with 0, whatever it is asked.
    env = dict(c.env(), E2E_PLANTED_MARKER=win_path(marker).encode(), E2E_EXIT_CODE=b"0")
    user = h.helper("e2e_versionuser.exe")
    # Wine takes its own version.dll before one in the program's folder;
    # Windows takes the program's folder first, which is the danger, so Wine
    # is told to do as Windows does (native first) for this one library.
    # Wine reads that from the Unix environment, which every program of the
    # run inherits from the launcher.
    overrides = h.environ.get("WINEDLLOVERRIDES")
    with h.environment(WINEDLLOVERRIDES=(overrides + ";" if overrides else "") + "version=n,b"):
        # The program started from the temporary folder itself, as the
        # loader used to start it: the planted library is loaded. (Shows
        # that the case can fail.)
        exposed = os.path.join(c.tmp, "exposed.exe")
        shutil.copyfile(user, exposed)
        run = h.launch(c.path, quoted_command(exposed), env)
        check(run.exit_code == 0,
              f"version user from the temporary folder: exit code {run.exit_code}")
        _, dll = zero_split(c.record, 2)
        check(dll.lower() == win_path(c.tmp).encode().lower() + b"\\version.dll",
              f"started from the temporary folder, the program did not load the planted "
              f"version.dll (it loaded {dll!r}): the case cannot show anything")
        check(os.path.exists(marker), "the planted version.dll did not leave its marker")
        for path in (exposed, marker, c.record):
            os.remove(path)

        installer, _ = c.installer("--program", user)
        run = c.run(quoted_command(installer), env)
    expect_boxes(run, [])
    own, dll = zero_split(c.record, 2)
    expect_private_program(own, c.tmp, "the version user")
    check(not os.path.exists(marker), f"the planted version.dll was loaded into "
                                      f"{read_bytes(marker) if os.path.exists(marker) else b''!r}")
    check(dll and dll.lower() != win_path(c.tmp).encode().lower() + b"\\version.dll",
          f"the setup program loaded version.dll from {dll!r}")
    print(f"     the setup program loaded {dll.decode(errors='replace')}")


@case("another process of the user can neither swap the private folder nor leave paths to the restart")
def swapped_folder(h):
    c = CaseDir(h, "swapped folder")
    installer, table = c.slow_installer(35)
    # The helper holds the new program 1 s, so that the loader waits before
    # the start, and tries to rename the folder away all the while, then
    # again in the pause after the program's end.
    swapper = h.start([h.helper("e2e_swapfolder.exe"), win_path(c.tmp),
                       win_path(h.helper("e2e_tryopen.exe")), "1000", win_path(c.record),
                       "120000"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    try:
        # run() checks the exit code (the setup program's) and that nothing
        # is left.
        run = c.run(quoted_command(installer))
        said = swapper.communicate(timeout=120)[0].strip()
    finally:
        if swapper.poll() is None:
            swapper.kill()
            swapper.wait()
    expect_boxes(run, [])
    expect_handover(c, table, c.tmp, installer, b"")
    m = re.fullmatch(rb"refused (\d+) (\d+), held 1", said)
    check(m is not None, f"the helper: {said!r}")
    check(int(m.group(1)) > 0 and int(m.group(2)) > 0, f"the helper tried nothing: {said!r}")
    waits = sum(1 for n, args in run.calls if n == "Sleep" and args[0].value == 250)
    check(waits >= 1, "the loader did not wait for the held program")
    asked = [args for n, args in run.calls if n == "MoveFileExA"]
    check(not asked, f"paths left to the restart: {asked!r}")
    print(f"     renames refused: {int(m.group(1))} before the start, {int(m.group(2))} "
          f"in the pause; the start waited {waits} steps of 250 ms")
