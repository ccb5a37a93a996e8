#!/usr/bin/env python3
"""Draws the notifier's application icon and writes it as a Windows .ico file.

The icon holds seven images: 16, 24, 32, 48, 64 and 128 pixels as 32-bit bitmaps with an AND
mask, and 256 pixels as PNG (the form Windows expects for the largest size). Only the standard
library is used, so the icon can be made again on any machine:

    python3 scripts/make_icon.py resources/appicon.ico

With --hicolor it also writes the same images as PNG files into a hicolor icon theme folder,
for the Linux package's menu entry:

    python3 scripts/make_icon.py resources/appicon.ico --hicolor resources/icons/hicolor
"""
import os
import math
import struct
import sys
import zlib

BITMAP_SIZES = [16, 24, 32, 48, 64, 128]
PNG_SIZE = 256

TOP = (74, 52, 160)  # violet at the top of the tile
BOTTOM = (24, 132, 150)  # teal at the bottom
BADGE = (255, 150, 40)  # the "something is due" dot


def clamp01(v):
    return 0.0 if v < 0 else 1.0 if v > 1 else v


def rounded_square_distance(x, y, half, radius):
    """Signed distance to a square of half-size `half` centred at 0 with rounded corners."""
    qx = abs(x) - (half - radius)
    qy = abs(y) - (half - radius)
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    inside = min(max(qx, qy), 0.0)
    return outside + inside - radius


def segment_distance(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = clamp01(((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def shade(u, v):
    """Colour and coverage of the artwork at (u, v) in the unit square [-1, 1]^2."""
    layers = []
    # Background tile with a vertical gradient.
    if rounded_square_distance(u, v, 0.94, 0.34) <= 0:
        t = (v + 1) / 2
        layers.append(tuple(TOP[i] + (BOTTOM[i] - TOP[i]) * t for i in range(3)))
    else:
        return (0, 0, 0, 0)
    white = (255, 255, 255)
    # Clock face ring: a countdown.
    r = math.hypot(u, v + 0.02)
    if abs(r - 0.52) <= 0.085:
        layers.append(white)
    # Hands pointing at twelve and at about four.
    if segment_distance(u, v, 0, -0.02, 0, -0.36) <= 0.07:
        layers.append(white)
    if segment_distance(u, v, 0, -0.02, 0.24, 0.14) <= 0.07:
        layers.append(white)
    # Badge in the upper right corner.
    if math.hypot(u - 0.58, v + 0.58) <= 0.24:
        layers.append(BADGE)
    r_, g_, b_ = layers[-1]
    return (r_, g_, b_, 255)


def render(size):
    """RGBA rows, top row first, supersampled 4 x 4 per pixel."""
    samples = 4
    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(samples):
                for sx in range(samples):
                    u = ((x + (sx + 0.5) / samples) / size) * 2 - 1
                    v = ((y + (sy + 0.5) / samples) / size) * 2 - 1
                    r, g, b, a = shade(u, v)
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            n = samples * samples
            alpha = acc[3] / n
            if alpha > 0:
                px = tuple(int(round(acc[i] / acc[3])) for i in range(3)) + (int(round(alpha)),)
            else:
                px = (0, 0, 0, 0)
            row.append(px)
        rows.append(row)
    return rows


def bmp_image(size, rows):
    """A BITMAPINFOHEADER image with BGRA pixels bottom-up and a 1-bit AND mask."""
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = bytearray()
    for row in reversed(rows):
        for r, g, b, a in row:
            pixels += bytes((b, g, r, a))
    mask_stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(rows):
        line = bytearray(mask_stride)
        for x, (_, _, _, a) in enumerate(row):
            if a == 0:
                line[x // 8] |= 0x80 >> (x % 8)
        mask += line
    return header + bytes(pixels) + bytes(mask)


def png_image(size, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = bytearray()
    for row in rows:
        raw.append(0)
        for px in row:
            raw += bytes(px)
    ihdr = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(bytes(raw), 9))
            + chunk(b"IEND", b""))


def write_hicolor(folder):
    for size in BITMAP_SIZES + [PNG_SIZE]:
        apps = os.path.join(folder, "%dx%d" % (size, size), "apps")
        os.makedirs(apps, exist_ok=True)
        with open(os.path.join(apps, "Caddelow.Notifier.png"), "wb") as f:
            f.write(png_image(size, render(size)))


def main():
    args = sys.argv[1:]
    if "--hicolor" in args:
        at = args.index("--hicolor")
        write_hicolor(args[at + 1])
        del args[at:at + 2]
    target = args[0] if args else "resources/appicon.ico"
    images = [(s, bmp_image(s, render(s))) for s in BITMAP_SIZES]
    images.append((PNG_SIZE, png_image(PNG_SIZE, render(PNG_SIZE))))
    out = bytearray(struct.pack("<HHH", 0, 1, len(images)))
    offset = 6 + 16 * len(images)
    for size, data in images:
        dim = 0 if size >= 256 else size
        out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    for _, data in images:
        out += data
    with open(target, "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
