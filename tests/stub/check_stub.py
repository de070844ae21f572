#!/usr/bin/env python3
"""Static checks of the built stub: PE32 for i386, GUI subsystem, the only
imported libraries are kernel32, user32, advapi32 (the private folder's
security descriptor) and the C runtime, no imported wide-character (W)
entry point for the loader's own calls but the wide reads and the start,
and the icon MAINICON with 32x32 and 16x16 images in 16 colours. Prints the
size.

Usage: check_stub.py SetupLdr.exe [--machine i386|amd64]
"""
import struct
import sys

# System libraries, always loaded from the system folder.
ALLOWED = {"kernel32.dll", "user32.dll", "advapi32.dll", "msvcrt.dll"}
# ANSI entry points the loader calls; their W twins must not be imported.
ANSI_CALLS = ["CreateFileA", "GetModuleFileNameA", "MessageBoxA", "GetCommandLineA",
              "CreateProcessA", "GetTempFileNameA", "DeleteFileA", "FormatMessageA",
              "GetEnvironmentVariableA", "GetFileAttributesA", "GetFullPathNameA",
              "GetWindowsDirectoryA", "PeekMessageA", "DispatchMessageA", "GetVersionExA",
              "CreateDirectoryA", "RemoveDirectoryA", "GetUserObjectInformationA",
              "RegisterEventSourceA", "ReportEventA", "MoveFileExA"]
# The wide reads that tell whether a path's ANSI form is the path itself,
# and the command line, read and handed over as wide text.
WIDE_READS = {"GetModuleFileNameW", "GetEnvironmentVariableW", "GetCommandLineW",
              "CreateProcessW"}
RT_ICON, RT_GROUP_ICON = 3, 14


class Pe:
    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise ValueError("no MZ header")
        self.pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[self.pe:self.pe + 4] != b"PE\0\0":
            raise ValueError("no PE signature")
        self.machine, nsec = struct.unpack_from("<HH", data, self.pe + 4)
        opt_size = struct.unpack_from("<H", data, self.pe + 20)[0]
        self.opt = self.pe + 24
        self.magic = struct.unpack_from("<H", data, self.opt)[0]
        self.subsystem = struct.unpack_from("<H", data, self.opt + 68)[0]
        dirs = self.opt + (96 if self.magic == 0x10B else 112)
        self.dirs = [struct.unpack_from("<II", data, dirs + 8 * i) for i in range(16)]
        self.sections = []
        for i in range(nsec):
            off = self.opt + opt_size + 40 * i
            vsize, va, rsize, raw = struct.unpack_from("<IIII", data, off + 8)
            self.sections.append((va, max(vsize, rsize), raw))

    def at(self, rva):
        for va, size, raw in self.sections:
            if va <= rva < va + size:
                return raw + rva - va
        raise ValueError("rva %x outside sections" % rva)

    def cstr(self, rva):
        o = self.at(rva)
        return self.data[o:self.data.index(b"\0", o)].decode("latin-1")

    def imports(self):
        rva, _ = self.dirs[1]
        result = {}
        o = self.at(rva)
        while True:
            ilt, _, _, name, iat = struct.unpack_from("<IIIII", self.data, o)
            if name == 0:
                break
            names = []
            thunk = self.at(ilt or iat)
            wide = 8 if self.magic == 0x20B else 4
            while True:
                v = int.from_bytes(self.data[thunk:thunk + wide], "little")
                if v == 0:
                    break
                if not v >> (wide * 8 - 1):
                    names.append(self.cstr(v + 2))
                thunk += wide
            result[self.cstr(name)] = names
            o += 20
        return result

    def resources(self):
        rva, size = self.dirs[2]
        if size == 0:
            return {}
        base = self.at(rva)
        def entries(off):
            named, ids = struct.unpack_from("<HH", self.data, base + off + 12)
            for i in range(named + ids):
                key, val = struct.unpack_from("<II", self.data, base + off + 16 + 8 * i)
                if key & 0x80000000:
                    so = base + (key & 0x7FFFFFFF)
                    n = struct.unpack_from("<H", self.data, so)[0]
                    key = self.data[so + 2:so + 2 + 2 * n].decode("utf-16-le")
                yield key, val
        tree = {}
        for typ, v1 in entries(0):
            for name, v2 in entries(v1 & 0x7FFFFFFF):
                for _, v3 in entries(v2 & 0x7FFFFFFF):
                    drva, dsize = struct.unpack_from("<II", self.data, base + (v3 & 0x7FFFFFFF))
                    o = self.at(drva)
                    tree.setdefault(typ, {})[name] = self.data[o:o + dsize]
        return tree


def main():
    path = sys.argv[1]
    want = "amd64" if "--machine" in sys.argv and sys.argv[-1] == "amd64" else "i386"
    data = open(path, "rb").read()
    pe = Pe(data)
    failures = []
    if want == "i386" and (pe.machine != 0x14C or pe.magic != 0x10B):
        failures.append("not a PE32 image for i386")
    if pe.subsystem != 2:
        failures.append("subsystem %d is not the GUI subsystem" % pe.subsystem)
    imports = pe.imports()
    libs = sorted(k.lower() for k in imports)
    outside = [l for l in libs if l not in ALLOWED]
    if outside:
        failures.append("imports libraries outside the allowed list: %s" % ", ".join(outside))
    names = {n for v in imports.values() for n in v}
    for a in ANSI_CALLS:
        if a[:-1] + "W" in names and a[:-1] + "W" not in WIDE_READS:
            failures.append("imports the wide entry point %sW" % a[:-1])
    res = pe.resources()
    group = res.get(RT_GROUP_ICON, {}).get("MAINICON")
    if group is None:
        failures.append("no icon resource MAINICON")
    else:
        count = struct.unpack_from("<H", group, 4)[0]
        sizes = set()
        for i in range(count):
            w, h, colours, _, planes, bits = struct.unpack_from("<BBBBHH", group, 6 + 14 * i)
            sizes.add((w or 256, h or 256, bits))
        for n in (32, 16):
            if (n, n, 4) not in sizes:
                failures.append("MAINICON has no %dx%d 16-colour image" % (n, n))
    print("stub %s: %d bytes, imports %s" % (path, len(data), ", ".join(libs)))
    for f in failures:
        print("FAIL: " + f)
    print("%d passed, %d failed" % (0 if failures else 1, 1 if failures else 0))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
