#!/usr/bin/python3
"""The stub's image as reviewers' tools read its headers, with Debian's
pefile (python3-pefile, for /usr/bin/python3): the stub of each target and
an installer packed from it with a payload and a rebuilt resource section
(--icon, --version-info, --execution-level).

- DYNAMIC_BASE, NX_COMPAT and TERMINAL_SERVER_AWARE; NO_SEH on i386, whose
  image installs no exception handler (no write to fs:[0] in its code, no
  handler imported); HIGH_ENTROPY_VA on amd64.
- No section both writable and executable; the resource section read-only.
- The checksum is that of the whole file, payload included.
- Relocated to another base, the stub and the installer have the same bytes
  in every section but the resources and the relocations; every relocated
  pointer lies inside the image; the relocation directory lies inside
  .reloc.

Usage: check_image.py BUILD-ROOT
"""
import os
import re
import subprocess
import sys
import tempfile

import pefile
from checklist import check, report

import testicon

DYNAMIC_BASE, HIGH_ENTROPY_VA, NX_COMPAT, NO_SEH, TS_AWARE = 0x40, 0x20, 0x100, 0x400, 0x8000
SCN_EXECUTE, SCN_WRITE = 0x20000000, 0x80000000
# The relocation kind of each machine's pointers.
POINTER = {0x14C: (3, 4), 0x8664: (10, 8)}  # HIGHLOW, DIR64: type, width
# Another base for each, far from the preferred one (above 4 GiB for amd64).
NEW_BASE = {0x14C: 0x10000000, 0x8664: 0x7FF612340000}
# Names that only a structured exception handler brings.
SEH_IMPORTS = re.compile(r"except_handler|CxxFrameHandler|C_specific_handler|RtlUnwind|SetUnhandledExceptionFilter")



def name(section):
    return section.Name.rstrip(b"\0").decode("ascii", "replace")


def check_headers(pe, label):
    flags = pe.OPTIONAL_HEADER.DllCharacteristics
    want = {"DYNAMIC_BASE": DYNAMIC_BASE, "NX_COMPAT": NX_COMPAT, "TERMINAL_SERVER_AWARE": TS_AWARE}
    if pe.FILE_HEADER.Machine == 0x14C:
        want["NO_SEH"] = NO_SEH
    else:
        want["HIGH_ENTROPY_VA"] = HIGH_ENTROPY_VA
    for flag, bit in want.items():
        check(flags & bit, f"{label}: {flag} not set (DllCharacteristics {flags:#x})")
    for s in pe.sections:
        c = s.Characteristics
        check(not (c & SCN_WRITE and c & SCN_EXECUTE), f"{label}: section {name(s)} is writable and executable ({c:#x})")
        if name(s) == ".rsrc":
            check(not c & (SCN_WRITE | SCN_EXECUTE), f"{label}: .rsrc is not read-only ({c:#x})")
    check(any(name(s) == ".rsrc" for s in pe.sections), f"{label}: no .rsrc section")
    # pefile sums the whole file, as Windows' image checksum does.
    check(pe.OPTIONAL_HEADER.CheckSum == pe.generate_checksum(),
          f"{label}: checksum {pe.OPTIONAL_HEADER.CheckSum:#x}, of the file {pe.generate_checksum():#x}")


def check_no_handler(path, pe, label):
    """What NO_SEH promises: nothing registers a handler in the fs:[0] chain,
    and nothing that would is imported."""
    names = [imp.name.decode() for d in getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])
             for imp in d.imports if imp.name]
    seh = [n for n in names if SEH_IMPORTS.search(n)]
    check(not seh, f"{label}: imports {seh}")
    asm = subprocess.run(["i686-w64-mingw32-objdump", "-d", path], capture_output=True, text=True)
    if check(asm.returncode == 0, f"{label}: objdump: {asm.stderr}"):
        # AT&T syntax: the destination comes last.
        writes = [l.strip() for l in asm.stdout.splitlines() if re.search(r",%fs:0x0\s*$", l)]
        check(not writes, f"{label}: writes fs:[0]: {writes[:3]}")


def relocated(path, base, label):
    """The image relocated to `base`, its relocation sites and the image's
    span; failures for what does not hold."""
    pe = pefile.PE(path)
    machine = pe.FILE_HEADER.Machine
    kind, width = POINTER[machine]
    reloc_dir = pe.OPTIONAL_HEADER.DATA_DIRECTORY[5]
    holder = [s for s in pe.sections if s.VirtualAddress <= reloc_dir.VirtualAddress and
              reloc_dir.VirtualAddress + reloc_dir.Size <= s.VirtualAddress + max(s.Misc_VirtualSize, s.SizeOfRawData)]
    check(holder and name(holder[0]) == ".reloc" and
          reloc_dir.VirtualAddress + reloc_dir.Size <= holder[0].VirtualAddress + holder[0].SizeOfRawData,
          f"{label}: the relocation directory {reloc_dir.VirtualAddress:#x}+{reloc_dir.Size} lies outside .reloc")
    sites = []
    for block in getattr(pe, "DIRECTORY_ENTRY_BASERELOC", []):
        for e in block.entries:
            if e.type == 0:
                continue
            if not check(e.type == kind, f"{label}: relocation of type {e.type} at {e.rva:#x}"):
                continue
            s = pe.get_section_by_rva(e.rva)
            check(s is not None and e.rva + width <= s.VirtualAddress + s.SizeOfRawData,
                  f"{label}: relocation at {e.rva:#x} outside the data of a section")
            sites.append(e.rva)
    check(sites, f"{label}: no relocations")
    pe.relocate_image(base)
    end = base + pe.OPTIONAL_HEADER.SizeOfImage
    for rva in sites:
        value = pe.get_qword_at_rva(rva) if width == 8 else pe.get_dword_at_rva(rva)
        check(value is not None and base <= value <= end,
              f"{label}: the pointer at {rva:#x} is {value:#x} after relocation, outside {base:#x}-{end:#x}")
    return pe


def check_relocations(stub, installer, label):
    base = NEW_BASE[pefile.PE(stub, fast_load=True).FILE_HEADER.Machine]
    a = relocated(stub, base, f"{label} stub")
    b = relocated(installer, base, f"{label} installer")
    theirs = {name(s): s for s in b.sections}
    for s in a.sections:
        if name(s) in (".rsrc", ".reloc"):
            continue
        t = theirs.get(name(s))
        if check(t is not None, f"{label}: installer lacks {name(s)}"):
            check(s.VirtualAddress == t.VirtualAddress and s.get_data() == t.get_data(),
                  f"{label}: section {name(s)} differs between the relocated stub and installer")


def main():
    out = sys.argv[1]
    tool = os.path.join(out, "native", "sfxtool")
    with tempfile.TemporaryDirectory() as tmp:
        icon = os.path.join(tmp, "app.ico")
        with open(icon, "wb") as f:
            f.write(testicon.ico())
        program = os.path.join(tmp, "setup.exe")
        with open(program, "wb") as f:
            f.write(os.urandom(3000) + bytes(20000))
        for arch in ("i686", "x86_64"):
            stub = os.path.join(out, f"win-{arch}", "SetupLdr.exe")
            pe = pefile.PE(stub)
            check_headers(pe, f"{arch} stub")
            if pe.FILE_HEADER.Machine == 0x14C:
                check_no_handler(stub, pe, f"{arch} stub")
            installer = os.path.join(tmp, f"{arch}.exe")
            r = subprocess.run([tool, "pack", "--loader", stub, "--title", "Mon Produit",
                                "--execution-level", "highestAvailable", "--icon", icon,
                                "--version-info", "ProductName=Mon Produit",
                                "--secondary", program, "-o", installer, program], capture_output=True)
            if check(r.returncode == 0, f"{arch}: pack: {r.stderr.decode()}"):
                check_headers(pefile.PE(installer), f"{arch} installer")
                check_relocations(stub, installer, arch)
    return report("image")


if __name__ == "__main__":
    sys.exit(main())
