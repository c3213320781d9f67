#!/usr/bin/env python3
"""Draws brindlow's program icon and writes it as a Windows .ico file:
    make-icon.py [output.ico]   (default: app/shell/windows/resources/brindlow.ico)

The artwork is the one the Linux shell paints with QPainter (app/shell/qt/shell.cpp, make_app_icon),
on a 32-unit square scaled to each size. Run by hand when the artwork changes; the .ico it writes
is committed, so the build needs no Python.
"""

import struct
import sys
import zlib
from pathlib import Path

SIZES = (16, 24, 32, 48, 64, 256)
BACKGROUND = (0x2A, 0x30, 0x3C)
STROKE = (0x9F, 0xE8, 0x8D)
HALF_PEN = 1.5  # a pen 3 units wide


def in_rounded_rect(u, v):
    if not (1 <= u <= 31 and 1 <= v <= 31):
        return False
    dx = max(8 - u, 0.0, u - 24)
    dy = max(8 - v, 0.0, v - 24)
    return dx * dx + dy * dy <= 49


def in_stroke(u, v):
    # Qt's default pen cap is square: the line's ends reach half a pen width past its points.
    if 11 - HALF_PEN <= u <= 11 + HALF_PEN and 7 - HALF_PEN <= v <= 25 + HALF_PEN:
        return True
    # The ellipse's outline as the ring between two ellipses half a pen outside and inside it; with
    # radii this close to a circle's the difference from a true parallel curve is below a sample.
    cx, cy, rx, ry = 16.0, 19.5, 5.0, 5.5
    du, dv = u - cx, v - cy
    outer = (du / (rx + HALF_PEN)) ** 2 + (dv / (ry + HALF_PEN)) ** 2 <= 1
    inner = (du / (rx - HALF_PEN)) ** 2 + (dv / (ry - HALF_PEN)) ** 2 < 1
    return outer and not inner


def render(size):
    """Rows of straight (not premultiplied) RGBA pixels, top row first."""
    # Supersampling: enough samples per pixel for smooth edges at every size, fewer where pixels
    # are many.
    n = 8 if size <= 64 else 5
    scale = 32 / size
    offsets = [(i + 0.5) / n for i in range(n)]
    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            r = g = b = covered = 0
            for oy in offsets:
                v = (y + oy) * scale
                for ox in offsets:
                    u = (x + ox) * scale
                    if in_stroke(u, v):
                        colour = STROKE
                    elif in_rounded_rect(u, v):
                        colour = BACKGROUND
                    else:
                        continue
                    r += colour[0]
                    g += colour[1]
                    b += colour[2]
                    covered += 1
            if covered == 0:
                row.append((0, 0, 0, 0))
            else:
                row.append((round(r / covered), round(g / covered), round(b / covered),
                            round(255 * covered / (n * n))))
        rows.append(row)
    return rows


def bmp_image(rows):
    """A 32-bit BGRA DIB as an icon stores it: the header counts the colour and the mask rows."""
    size = len(rows)
    mask_stride = (size + 31) // 32 * 4
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, 32, 0,
                         size * size * 4 + size * mask_stride, 0, 0, 0, 0)
    pixels = bytearray()
    mask = bytearray()
    for row in reversed(rows):  # a DIB is stored bottom-up
        bits = bytearray(mask_stride)
        for x, (r, g, b, a) in enumerate(row):
            pixels += bytes((b, g, r, a))
            if a == 0:  # fully transparent for programs that ignore the alpha channel
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return header + bytes(pixels) + bytes(mask)


def png_image(rows):
    size = len(rows)

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    raw = bytearray()
    for row in rows:
        raw.append(0)  # no filter
        for pixel in row:
            raw += bytes(pixel)
    return (b"\x89PNG\r\n\x1a\n" +
            chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(bytes(raw), 9)) +
            chunk(b"IEND", b""))


def ico_file(images):
    """images: (size, encoded image) pairs."""
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in images:
        side = 0 if size >= 256 else size  # 0 stands for 256 in the directory
        out += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    for _, data in images:
        out += data
    return out


def main():
    root = Path(__file__).resolve().parents[2]
    target = Path(sys.argv[1]) if len(sys.argv) > 1 else (
        root / "app/shell/windows/resources/brindlow.ico")
    images = []
    for size in SIZES:
        rows = render(size)
        # Windows reads a PNG in place of the 256-pixel DIB since Vista; it is a tenth of the size.
        images.append((size, png_image(rows) if size >= 256 else bmp_image(rows)))
    target.parent.mkdir(parents=True, exist_ok=True)
    target.write_bytes(ico_file(images))
    print(target)


if __name__ == "__main__":
    main()
