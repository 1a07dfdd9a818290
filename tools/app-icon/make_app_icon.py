#!/usr/bin/env python3
"""Writes the program's application icon (an .ico of six PNG images, 32, 16, 24,
48, 64 and 256 pixels, in this order) to the path given as the argument.

The mark is the one of src/app/window_icon.cpp, drawn the same way (4 x 4 samples
a pixel, coverage * 255 // 16 as alpha), so the 32-pixel image equals the window
icon pixel for pixel.
"""
import struct
import sys
import zlib
from pathlib import Path

SIZES = (32, 16, 24, 48, 64, 256)
GREEN = (0x39, 0xD9, 0x8A)
SAMPLES = 4


def in_round_rect(x, y, left, top, right, bottom, radius):
    if x < left or x > right or y < top or y > bottom:
        return False
    cx = left + radius if x < left + radius else (right - radius if x > right - radius else x)
    cy = top + radius if y < top + radius else (bottom - radius if y > bottom - radius else y)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius * radius


def in_mark(x, y):
    """The mark in a 32 x 32 square."""
    dx, dy = x - 16.0, y - 12.0
    d2 = dx * dx + dy * dy
    ring = 4.5 * 4.5 <= d2 <= 7.5 * 7.5 and y <= 12.0
    legs = 12.0 < y < 16.0 and (8.5 <= x <= 11.5 or 20.5 <= x <= 23.5)
    body = in_round_rect(x, y, 5.0, 15.0, 27.0, 30.0, 3.0)
    kx, ky = x - 16.0, y - 21.0
    keyhole = kx * kx + ky * ky <= 2.4 * 2.4 or (15.0 <= x <= 17.0 and 21.0 <= y <= 26.0)
    return ring or legs or (body and not keyhole)


def draw(side):
    scale = 32.0 / side
    rows = []
    for row in range(side):
        line = bytearray()
        for col in range(side):
            covered = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    covered += in_mark((col + (sx + 0.5) / SAMPLES) * scale,
                                       (row + (sy + 0.5) / SAMPLES) * scale)
            line += bytes(GREEN) + bytes([covered * 255 // (SAMPLES * SAMPLES)])
        rows.append(bytes(line))
    return rows


def png(side, rows):
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data)))

    raw = b"".join(b"\0" + row for row in rows)
    header = struct.pack(">IIBBBBB", side, side, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def ico(images):
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for side, data in images:
        edge = 0 if side >= 256 else side  # 0 stands for 256
        out += struct.pack("<BBBBHHII", edge, edge, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return out + b"".join(data for _, data in images)


def main():
    target = Path(sys.argv[1])
    target.parent.mkdir(parents=True, exist_ok=True)
    target.write_bytes(ico([(side, png(side, draw(side))) for side in SIZES]))


if __name__ == "__main__":
    main()
