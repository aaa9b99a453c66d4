#!/usr/bin/env python3
"""Renders the Talvo water logo: a white water drop on a rounded blue square.

Standard library only. Every size is drawn from the same signed-distance shapes, so edges are
anti-aliased at each size instead of being scaled from one bitmap. The output is deterministic,
which keeps the committed files stable when the script is run again.

    icons/render_icons.py [OUTPUT_DIR]     (default: the directory of this script)
"""

import math
import os
import struct
import sys
import zlib

# Flat colours, so a pixel well inside a shape has exactly its shape's colour.
BACKGROUND = (0x15, 0x6F, 0xB5)
DROP = (0xFF, 0xFF, 0xFF)
HIGHLIGHT = (0x9E, 0xD3, 0xF5)

# Geometry in units of the icon's side (0..1, y grows downwards).
SQUARE_MARGIN = 0.03
SQUARE_RADIUS = 0.21
DROP_CENTER = (0.5, 0.60)
DROP_RADIUS = 0.235
DROP_APEX_HEIGHT = 0.44  # from the circle's centre up to the tip
HIGHLIGHT_CENTER = (0.43, 0.64)
HIGHLIGHT_RADIUS = 0.07

OUTPUTS = {"32x32.png": 32, "48x48.png": 48, "64x64.png": 64, "128x128.png": 128,
           "128x128@2x.png": 256, "icon.png": 512}
ICO_SIZES = (16, 32, 48, 256)


def rounded_square_distance(x, y):
    """Signed distance to the rounded square (negative inside)."""
    half = 0.5 - SQUARE_MARGIN
    qx = abs(x - 0.5) - (half - SQUARE_RADIUS)
    qy = abs(y - 0.5) - (half - SQUARE_RADIUS)
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    inside = min(max(qx, qy), 0.0)
    return outside + inside - SQUARE_RADIUS


def drop_distance(x, y):
    """Signed distance to a drop: the convex hull of a circle and the tip point above it."""
    r, h = DROP_RADIUS, DROP_APEX_HEIGHT
    # Local frame: u across (mirrored), v up towards the tip.
    u = abs(x - DROP_CENTER[0])
    v = DROP_CENTER[1] - y
    phi = math.acos(r / h)  # angle between the axis and the radius to the tangent point
    nu, nv = math.sin(phi), math.cos(phi)  # outward normal of the straight side
    angle = math.atan2(u, v)
    if angle >= phi:
        return math.hypot(u, v) - r
    tu, tv = r * nu, r * nv
    side_u, side_v = -tu, h - tv  # from the tangent point to the tip
    along = ((u - tu) * side_u + (v - tv) * side_v) / (side_u * side_u + side_v * side_v)
    if along > 1.0:
        return math.hypot(u, v - h)
    return (u - tu) * nu + (v - tv) * nv


def circle_distance(x, y, center, radius):
    return math.hypot(x - center[0], y - center[1]) - radius


def coverage(distance, pixel):
    """Fraction of a pixel covered by a shape whose edge is `distance` away (in icon units)."""
    return min(1.0, max(0.0, 0.5 - distance / pixel))


def mix(under, over, amount):
    return tuple(a + (b - a) * amount for a, b in zip(under, over))


def render(size):
    """Returns the picture as RGBA bytes, rows from the top."""
    pixel = 1.0 / size
    out = bytearray()
    for row in range(size):
        y = (row + 0.5) * pixel
        for col in range(size):
            x = (col + 0.5) * pixel
            alpha = coverage(rounded_square_distance(x, y), pixel)
            colour = BACKGROUND
            colour = mix(colour, DROP, coverage(drop_distance(x, y), pixel))
            colour = mix(colour, HIGHLIGHT,
                         coverage(circle_distance(x, y, HIGHLIGHT_CENTER, HIGHLIGHT_RADIUS), pixel))
            if alpha == 0.0:
                out += b"\0\0\0\0"
            else:
                out += bytes(round(c) for c in colour) + bytes((round(alpha * 255),))
    return bytes(out)


def png(size, rgba):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    stride = size * 4
    raw = b"".join(b"\0" + rgba[i * stride:(i + 1) * stride] for i in range(size))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def ico(images):
    """An ICO container whose entries are PNG streams (sizes up to 256)."""
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = len(header) + 16 * len(images)
    directory, bodies = b"", b""
    for size, data in images:
        side = 0 if size == 256 else size  # 0 stands for 256 in the one-byte fields
        directory += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(data), offset)
        bodies += data
        offset += len(data)
    return header + directory + bodies


def main(argv):
    out_dir = argv[1] if len(argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    cache = {}

    def picture(size):
        if size not in cache:
            cache[size] = png(size, render(size))
        return cache[size]

    for name, size in OUTPUTS.items():
        with open(os.path.join(out_dir, name), "wb") as f:
            f.write(picture(size))
    with open(os.path.join(out_dir, "icon.ico"), "wb") as f:
        f.write(ico([(size, picture(size)) for size in ICO_SIZES]))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
