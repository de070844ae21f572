"""An author's icon file for the resource checks: bitmaps of 16, 32 and 48
pixels in 4, 32 and 8 bits and a 256-pixel PNG, every image filled with one
colour, so that a reader can tell it from the stub's own icon."""
import struct
import zlib

COLOUR = (0xE0, 0x10, 0x30)  # r, g, b: the 32-bit image's fill


def bitmap(n, bits):
    """A bitmap image: BITMAPINFOHEADER, palette, colour rows, mask rows."""
    stride = lambda b: (n * b + 31) // 32 * 4
    r, g, b = COLOUR
    if bits <= 8:
        palette = [(0, 0, 0)] * (1 << bits)
        palette[1] = (r, g, b)
        pal = b"".join(struct.pack("<BBBB", pb, pg, pr, 0) for pr, pg, pb in palette)
        row = {4: b"\x11", 8: b"\x01"}[bits] * (n * bits // 8)
        row = row.ljust(stride(bits), b"\0")
    else:
        pal = b""
        row = struct.pack("<BBBB", b, g, r, 0xFF) * n
    header = struct.pack("<IiiHHIIiiII", 40, n, 2 * n, 1, bits, 0, 0, 0, 0, 0, 0)
    return header + pal + row * n + b"\0" * stride(1) * n


def png(n):
    """A real RGBA PNG of n x n pixels."""
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))
    r, g, b = COLOUR
    raw = b"".join(b"\0" + bytes((r, g, b, 0xFF)) * n for _ in range(n))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", n, n, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


# (size, bits, data)
def images():
    return [(16, 4, bitmap(16, 4)), (32, 32, bitmap(32, 32)), (48, 8, bitmap(48, 8)),
            (256, 32, png(256))]


def ico():
    """The .ico file of images(), in that order."""
    imgs = images()
    out = struct.pack("<HHH", 0, 1, len(imgs))
    offset = 6 + 16 * len(imgs)
    body = b""
    for n, bits, data in imgs:
        colours = 16 if bits == 4 else 0
        out += struct.pack("<BBBBHHII", n % 256, n % 256, colours, 0, 1, bits, len(data), offset)
        offset += len(data)
        body += data
    return out + body
