#!/usr/bin/env python3
"""Draws the shop's icon, kv_logo_iso_ico.ico, that heads each copy of the
two-copy voucher sheets: a blue rounded tile with a white circular "return"
arrow, transparent outside the tile.

The file holds the picture three times, as icon files usually do: 256 x 256
as a PNG entry, and 32 x 32 and 16 x 16 as 32-bit bitmap entries with their
AND masks. Only the standard library is used.

Usage: scripts/make_logo_icon.py [output path]  (default: kv_logo_iso_ico.ico
in the repository root, where the resource folder of a source build is).
"""
import math
import os
import struct
import sys
import zlib

TILE = (0x1F, 0x5F, 0x8B)
ARROW = (0xFF, 0xFF, 0xFF)
SAMPLES = 4  # per axis, for smooth edges


def in_tile(x, y):
    """Rounded square from 0.04 to 0.96 with corner radius 0.2 (y upwards)."""
    lo, hi, r = 0.04, 0.96, 0.2
    if not (lo <= x <= hi and lo <= y <= hi):
        return False
    cx = min(max(x, lo + r), hi - r)
    cy = min(max(y, lo + r), hi - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def in_arrow(x, y):
    """A ring three quarters round, open at the lower right, with a head."""
    cx, cy, r1, r2 = 0.5, 0.5, 0.17, 0.29
    dx, dy = x - cx, y - cy
    dist = math.hypot(dx, dy)
    angle = math.degrees(math.atan2(dy, dx))
    if r1 <= dist <= r2 and not (-90.0 < angle < 0.0):
        return True
    # Head at the ring's end on the right, pointing down.
    mid = (r1 + r2) / 2
    ax, ay = cx + mid, cy
    half, depth = 0.13, 0.15
    if ay - depth <= y <= ay:
        t = (y - (ay - depth)) / depth  # 0 at the tip, 1 at the base
        return abs(x - ax) <= half * t
    return False


def render(size):
    """RGBA rows, top row first, straight alpha."""
    rows = []
    n = SAMPLES * SAMPLES
    for py in range(size):
        row = bytearray()
        for px in range(size):
            tile = arrow = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    x = (px + (sx + 0.5) / SAMPLES) / size
                    y = 1.0 - (py + (sy + 0.5) / SAMPLES) / size
                    if in_tile(x, y):
                        tile += 1
                        if in_arrow(x, y):
                            arrow += 1
            if tile == 0:
                row += bytes((0, 0, 0, 0))
                continue
            f = arrow / tile
            colour = [round(TILE[i] * (1 - f) + ARROW[i] * f) for i in range(3)]
            row += bytes(colour + [round(255 * tile / n)])
        rows.append(bytes(row))
    return rows


def png_bytes(size, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + r for r in rows)
    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def bmp_bytes(size, rows):
    pixels = bytearray()
    for r in reversed(rows):  # bitmaps store the bottom row first
        for i in range(0, len(r), 4):
            red, green, blue, alpha = r[i:i + 4]
            pixels += bytes((blue, green, red, alpha))
    mask = bytearray()
    stride = (size + 31) // 32 * 4
    for r in reversed(rows):
        line = bytearray(stride)
        for px in range(size):
            if r[px * 4 + 3] < 128:
                line[px // 8] |= 0x80 >> (px % 8)
        mask += line
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0,
                         len(pixels) + len(mask), 0, 0, 0, 0)
    return header + bytes(pixels) + bytes(mask)


def icon_bytes():
    entries = []
    for size, kind in ((256, "png"), (32, "bmp"), (16, "bmp")):
        rows = render(size)
        data = png_bytes(size, rows) if kind == "png" else bmp_bytes(size, rows)
        entries.append((size, data))
    out = struct.pack("<HHH", 0, 1, len(entries))
    offset = 6 + 16 * len(entries)
    body = b""
    for size, data in entries:
        side = 0 if size >= 256 else size
        out += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
        body += data
    return out + body


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    target = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "kv_logo_iso_ico.ico")
    with open(target, "wb") as f:
        f.write(icon_bytes())
    print(target)


if __name__ == "__main__":
    main()
