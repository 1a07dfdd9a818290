#!/usr/bin/env python3
"""Draws the built-in program logo (81 x 81 RGBA: a grey outline of an application
window whose title bar holds three dots, on a transparent background) and writes
it as the base64 PNG constant of src/handlers/default_logo.cpp.

Run from the repository root: python3 tools/default-logo/draw_default_logo.py
"""
import base64
import struct
import zlib
from pathlib import Path

SIDE = 81
GREY = (140, 140, 140, 255)
CLEAR = (0, 0, 0, 0)
STROKE = 3


def inside_rounded_rect(px, py, left, top, right, bottom, radius):
    """Whether the point lies in the rectangle [left, right] x [top, bottom] with round corners."""
    if not (left <= px <= right and top <= py <= bottom):
        return False
    cx = min(max(px, left + radius), right - radius)
    cy = min(max(py, top + radius), bottom - radius)
    return (px - cx) ** 2 + (py - cy) ** 2 <= radius ** 2


def pixel(x, y):
    px, py = x + 0.5, y + 0.5  # pixel centre
    left, top, right, bottom, radius = 9, 15, 72, 66, 7
    in_outer = inside_rounded_rect(px, py, left, top, right, bottom, radius)
    in_inner = inside_rounded_rect(px, py, left + STROKE, top + STROKE, right - STROKE,
                                   bottom - STROKE, radius - STROKE)
    if in_outer and not in_inner:
        return GREY
    title_line_top = top + STROKE + 9
    if left <= px <= right and title_line_top <= py <= title_line_top + STROKE and in_outer:
        return GREY
    dot_y = (top + STROKE + title_line_top) / 2
    for dot_x in (left + STROKE + 7, left + STROKE + 14, left + STROKE + 21):
        if (px - dot_x) ** 2 + (py - dot_y) ** 2 <= 2.4 ** 2:
            return GREY
    return CLEAR


def png(width, height, rgba_rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    raw = b"".join(b"\x00" + bytes(v for px in row for v in px) for row in rgba_rows)
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    rows = [[pixel(x, y) for x in range(SIDE)] for y in range(SIDE)]
    text = base64.b64encode(png(SIDE, SIDE, rows)).decode("ascii")
    lines = [text[i:i + 88] for i in range(0, len(text), 88)]
    body = "\n".join(f'    "{line}"' for line in lines)
    source = f"""#include "handlers/default_logo.hpp"

namespace mirvak {{

// Written by tools/default-logo/draw_default_logo.py; change the drawing there.
const std::string_view DEFAULT_LOGO =
{body};

}}  // namespace mirvak
"""
    Path("src/handlers/default_logo.cpp").write_text(source)


if __name__ == "__main__":
    main()
