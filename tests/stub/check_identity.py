#!/usr/bin/python3
"""The stub's manifest, and a branded installer's identity, as Debian's
pefile (python3-pefile, installed for /usr/bin/python3) reads them.

- The built stub's manifest: asInvoker without UI access, the five
  supportedOS entries, DPI awareness, Common Controls 6, no longPathAware.
- For the stub and its 64-bit twin: sfxtool pack with --execution-level,
  --icon and --version-info; pefile must find exactly what was asked: the
  manifest's level, MAINICON with every image of the .ico byte for byte, the
  version resource's fixed part and strings. The resource section is the last
  section, the sizes hold together and the file's checksum is pefile's.

Usage: check_identity.py BUILD-ROOT
"""
import os
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

import pefile
from checklist import check, report
import testicon

ASM1 = "{urn:schemas-microsoft-com:asm.v1}"
ASM3 = "{urn:schemas-microsoft-com:asm.v3}"
COMPAT = "{urn:schemas-microsoft-com:compatibility.v1}"
SUPPORTED_OS = {  # Vista, 7, 8, 8.1, 10 and 11
    "{e2011457-1546-43c5-a5fe-008deee3d3f0}", "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}", "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"}
RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
VERSION = [("ProductName", "Mon Produit \u00e9t\u00e9 \u2603"), ("CompanyName", "Mon \u00c9diteur"),
           ("FileVersion", "1.2.3.4"), ("ProductVersion", "5.6"),
           ("LegalCopyright", "\u00a9 2026"), ("OriginalFilename", "MonProduit.exe")]



def resources(pe):
    """{type: {name: data}}, names as ints or strings, first language."""
    out = {}
    for t in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        for n in t.directory.entries:
            name = str(n.name) if n.name is not None else n.id
            lang = n.directory.entries[0].data.struct
            out.setdefault(t.id, {})[name] = pe.get_data(lang.OffsetToData, lang.Size)
    return out


def manifest_of(res, label):
    if not check(RT_MANIFEST in res and 1 in res[RT_MANIFEST], f"{label}: no manifest 1"):
        return None
    return ET.fromstring(res[RT_MANIFEST][1])


def check_stub_manifest(root, label):
    level = root.find(f"{ASM3}trustInfo/{ASM3}security/{ASM3}requestedPrivileges/"
                      f"{ASM3}requestedExecutionLevel")
    check(level is not None and level.get("level") == "asInvoker" and
          level.get("uiAccess") == "false", f"{label}: requestedExecutionLevel {level and level.attrib}")
    oses = {e.get("Id") for e in root.iter(f"{COMPAT}supportedOS")}
    check(oses == SUPPORTED_OS, f"{label}: supportedOS {sorted(oses)}")
    settings = {e.tag.split("}")[1]: e.text for e in root.iter() if e.tag.endswith(
        ("}dpiAware", "}dpiAwareness", "}longPathAware"))}
    check(settings == {"dpiAware": "true/pm", "dpiAwareness": "PerMonitorV2, PerMonitor"},
          f"{label}: windowsSettings {settings}")
    deps = [(a.get("name"), a.get("version"), a.get("publicKeyToken"))
            for a in root.iter(f"{ASM1}assemblyIdentity")]
    check(deps == [("Microsoft.Windows.Common-Controls", "6.0.0.0", "6595b64144ccf1df")],
          f"{label}: dependencies {deps}")


def check_installer(path, label):
    data = open(path, "rb").read()
    pe = pefile.PE(data=data)
    res = resources(pe)

    # The layout: resources last, sizes that hold together, the checksum of
    # the whole file (the payload after the image included).
    last = pe.sections[-1]
    check(last.Name.rstrip(b"\0") == b".rsrc", f"{label}: last section {last.Name!r}")
    rsrc_dir = pe.OPTIONAL_HEADER.DATA_DIRECTORY[2]
    check(rsrc_dir.VirtualAddress == last.VirtualAddress and rsrc_dir.Size == last.Misc_VirtualSize,
          f"{label}: resource directory {rsrc_dir.VirtualAddress:#x}+{rsrc_dir.Size}")
    align = pe.OPTIONAL_HEADER.SectionAlignment
    check(pe.OPTIONAL_HEADER.SizeOfImage ==
          (last.VirtualAddress + last.Misc_VirtualSize + align - 1) // align * align,
          f"{label}: SizeOfImage {pe.OPTIONAL_HEADER.SizeOfImage:#x}")
    check(last.SizeOfRawData % pe.OPTIONAL_HEADER.FileAlignment == 0, f"{label}: raw size")
    check(pe.OPTIONAL_HEADER.CheckSum == pe.generate_checksum(),
          f"{label}: checksum {pe.OPTIONAL_HEADER.CheckSum:#x}, pefile {pe.generate_checksum():#x}")

    root = manifest_of(res, label)
    if root is not None:
        level = root.find(f"{ASM3}trustInfo/{ASM3}security/{ASM3}requestedPrivileges/"
                          f"{ASM3}requestedExecutionLevel")
        check(level.get("level") == "highestAvailable", f"{label}: level {level.attrib}")

    # The icon group: every image of the .ico, in order, byte for byte.
    groups = res.get(RT_GROUP_ICON, {})
    check(list(groups) == ["MAINICON"], f"{label}: icon groups {list(groups)}")
    group = groups.get("MAINICON", b"")
    want = testicon.images()

    if check(len(group) == 6 + 14 * len(want), f"{label}: group of {len(group)} bytes"):
        for i, (n, bits, img) in enumerate(want):
            w, h, _, _, planes, bc, size, num = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
            check((w or 256, h or 256, bc, size) == (n, n, bits, len(img)),
                  f"{label}: group entry {i}: {(w, h, bc, size)}")
            check(res.get(RT_ICON, {}).get(num) == img, f"{label}: icon {num} differs from image {i}")
        check(len(res.get(RT_ICON, {})) == len(want), f"{label}: {len(res.get(RT_ICON, {}))} icons")

    # The version resource.
    fixed = pe.VS_FIXEDFILEINFO[0] if hasattr(pe, "VS_FIXEDFILEINFO") else None
    if check(fixed is not None, f"{label}: no fixed version part"):
        check((fixed.FileVersionMS, fixed.FileVersionLS, fixed.ProductVersionMS,
               fixed.ProductVersionLS) == (0x10002, 0x30004, 0x50006, 0),
              f"{label}: fixed versions {fixed.FileVersionMS:#x} {fixed.FileVersionLS:#x} "
              f"{fixed.ProductVersionMS:#x} {fixed.ProductVersionLS:#x}")
    strings = {}
    for info in getattr(pe, "FileInfo", []):
        for entry in info:
            for table in getattr(entry, "StringTable", []):
                check(table.LangID == b"040904B0", f"{label}: string table {table.LangID!r}")
                strings.update({k.decode(): v.decode() for k, v in table.entries.items()})
    check(strings == dict(VERSION), f"{label}: version strings {strings}")


def main():
    out = sys.argv[1]
    tool = os.path.join(out, "native", "sfxtool")
    stub = os.path.join(out, "win-i686", "SetupLdr.exe")
    root = manifest_of(resources(pefile.PE(stub)), "stub")
    if root is not None:
        check_stub_manifest(root, "stub")
    with tempfile.TemporaryDirectory() as tmp:
        icon = os.path.join(tmp, "app.ico")
        with open(icon, "wb") as f:
            f.write(testicon.ico())
        for arch in ("i686", "x86_64"):
            loader = os.path.join(out, f"win-{arch}", "SetupLdr.exe")
            installer = os.path.join(tmp, f"{arch}.exe")
            args = [tool, "pack", "--loader", loader, "--title", "Mon Produit",
                    "--execution-level", "highestAvailable", "--icon", icon]
            for k, v in VERSION:
                args += ["--version-info", f"{k}={v}"]
            r = subprocess.run(args + ["-o", installer, loader], capture_output=True)
            if check(r.returncode == 0, f"{arch}: pack: {r.stderr.decode()}"):
                check_installer(installer, arch)
    return report("identity")


if __name__ == "__main__":
    sys.exit(main())
