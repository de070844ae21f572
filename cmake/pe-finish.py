#!/usr/bin/env python3
"""Finishes a linked PE image in place: its resource section becomes
read-only, and its checksum is computed again over the result.

ld marks a section named .rsrc writable whatever its input says; nothing
writes to resources at run time. Fails, leaving the image alone, when a
section is both writable and executable.

Usage: pe-finish.py IMAGE
"""
import struct
import sys

SCN_EXECUTE, SCN_WRITE = 0x20000000, 0x80000000


def checksum(data, field):
    """Windows' image checksum: the one's-complement sum of the file's 16-bit
    words, the checksum field taken as zero, plus the file's length."""
    words = bytes(data[:field]) + b"\0\0\0\0" + bytes(data[field + 4:])
    if len(words) % 2:
        words += b"\0"
    total = sum(struct.unpack("<%dH" % (len(words) // 2), words))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return total + len(data)


def main():
    path = sys.argv[1]
    data = bytearray(open(path, "rb").read())
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    count = struct.unpack_from("<H", data, pe + 6)[0]
    table = pe + 24 + struct.unpack_from("<H", data, pe + 20)[0]
    for i in range(count):
        at = table + 40 * i
        name = bytes(data[at:at + 8]).rstrip(b"\0").decode("ascii", "replace")
        flags = struct.unpack_from("<I", data, at + 36)[0]
        if name == ".rsrc":
            flags &= ~SCN_WRITE
            struct.pack_into("<I", data, at + 36, flags)
        if flags & SCN_WRITE and flags & SCN_EXECUTE:
            sys.exit("%s: section %s is writable and executable" % (path, name))
    field = pe + 24 + 64
    struct.pack_into("<I", data, field, checksum(data, field))
    open(path, "wb").write(data)


if __name__ == "__main__":
    main()
