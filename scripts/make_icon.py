#!/usr/bin/env python3
"""Draws the loader's icon: a brown parcel with a green arrow into it.

Writes a Windows .ico with 32x32 and 16x16 images in 16 colours (4 bits per
pixel, standard VGA palette). Run: python3 scripts/make_icon.py src/app/SetupLdr.ico
"""
import struct
import sys

# The 16-colour VGA palette, as (r, g, b).
PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
BLACK, DARK_YELLOW, GREEN, BRIGHT_GREEN, YELLOW, WHITE = 0, 3, 2, 10, 11, 15


def draw(n):
    """Returns n rows of n colour indexes, None where transparent."""
    px = [[None] * n for _ in range(n)]
    s = n / 32.0
    def rect(x0, y0, x1, y1, c):
        for y in range(int(y0 * s), int(y1 * s)):
            for x in range(int(x0 * s), int(x1 * s)):
                px[y][x] = c
    # The parcel, outlined, with a band of tape.
    rect(3, 13, 29, 30, BLACK)
    rect(4, 14, 28, 29, DARK_YELLOW)
    rect(4, 14, 28, 17, YELLOW)
    rect(14, 14, 18, 29, YELLOW)
    # The arrow coming down into it.
    rect(13, 1, 19, 10, BLACK)
    rect(14, 1, 18, 10, BRIGHT_GREEN)
    for i in range(0, 7):
        rect(9 + i, 9 + i, 23 - i, 10 + i, GREEN if i < 6 else BLACK)
    return px


def image(n):
    px = draw(n)
    header = struct.pack('<IiiHHIIiiII', 40, n, n * 2, 1, 4, 0, 0, 0, 0, 16, 0)
    palette = b''.join(struct.pack('<BBBB', b, g, r, 0) for (r, g, b) in PALETTE)
    xor_row = (n * 4 + 31) // 32 * 4
    and_row = (n + 31) // 32 * 4
    xor = b''
    mask = b''
    for y in reversed(range(n)):  # bottom-up
        row = bytearray(xor_row)
        bits = bytearray(and_row)
        for x in range(n):
            c = px[y][x]
            if c is None:
                bits[x // 8] |= 0x80 >> (x % 8)
                c = 0
            row[x // 2] |= c << (4 if x % 2 == 0 else 0)
        xor += bytes(row)
        mask += bytes(bits)
    return header + palette + xor + mask


def main(path):
    images = [(32, image(32)), (16, image(16))]
    out = struct.pack('<HHH', 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for n, data in images:
        out += struct.pack('<BBBBHHII', n, n, 16, 0, 1, 4, len(data), offset)
        offset += len(data)
    for _, data in images:
        out += data
    with open(path, 'wb') as f:
        f.write(out)


if __name__ == '__main__':
    main(sys.argv[1])
