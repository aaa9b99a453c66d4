#!/usr/bin/env python3
"""Decodes a PNG into raw RGBA bytes, rows from the top: png_rgba.py IN OUT

Only what the build needs: 8-bit, non-interlaced, truecolour with alpha (colour type 6) or
without (colour type 2, given an opaque alpha). Anything else is refused with a message and a
non-zero exit status, so a wrong icon fails the build instead of compiling in garbage.
"""

import struct
import sys
import zlib

SIGNATURE = b"\x89PNG\r\n\x1a\n"
CHANNELS = {6: 4, 2: 3}


class PngError(Exception):
    pass


def chunks(data):
    pos = len(SIGNATURE)
    while pos < len(data):
        if pos + 8 > len(data):
            raise PngError("truncated chunk header")
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body_end = pos + 8 + length
        if body_end + 4 > len(data):
            raise PngError(f"truncated {kind.decode('latin-1')} chunk")
        body = data[pos + 8:body_end]
        (crc,) = struct.unpack(">I", data[body_end:body_end + 4])
        if zlib.crc32(kind + body) & 0xFFFFFFFF != crc:
            raise PngError(f"bad CRC in {kind.decode('latin-1')} chunk")
        yield kind, body
        pos = body_end + 4


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def unfilter(raw, width, height, bpp):
    stride = width * bpp
    if len(raw) != height * (stride + 1):
        raise PngError(f"image data holds {len(raw)} bytes, expected {height * (stride + 1)}")
    rows, prev = [], bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        kind = raw[start]
        line = bytearray(raw[start + 1:start + 1 + stride])
        if kind == 0:
            pass
        elif kind == 1:
            for i in range(bpp, stride):
                line[i] = (line[i] + line[i - bpp]) & 0xFF
        elif kind == 2:
            for i in range(stride):
                line[i] = (line[i] + prev[i]) & 0xFF
        elif kind == 3:
            for i in range(stride):
                left = line[i - bpp] if i >= bpp else 0
                line[i] = (line[i] + ((left + prev[i]) >> 1)) & 0xFF
        elif kind == 4:
            for i in range(stride):
                left = line[i - bpp] if i >= bpp else 0
                up_left = prev[i - bpp] if i >= bpp else 0
                line[i] = (line[i] + paeth(left, prev[i], up_left)) & 0xFF
        else:
            raise PngError(f"unknown filter type {kind} in row {y}")
        rows.append(line)
        prev = line
    return rows


def decode(data):
    """Returns (width, height, rgba bytes)."""
    if not data.startswith(SIGNATURE):
        raise PngError("not a PNG file")
    header, idat, ended = None, bytearray(), False
    for kind, body in chunks(data):
        if kind == b"IHDR":
            if len(body) != 13:
                raise PngError("bad IHDR chunk")
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            ended = True
            break
    if header is None:
        raise PngError("missing IHDR chunk")
    if not ended:
        raise PngError("missing IEND chunk")
    width, height, depth, colour, compression, filtering, interlace = header
    if depth != 8:
        raise PngError(f"unsupported bit depth {depth} (only 8)")
    if colour not in CHANNELS:
        raise PngError(f"unsupported colour type {colour} (only 6 and 2)")
    if compression != 0 or filtering != 0:
        raise PngError("unsupported compression or filter method")
    if interlace != 0:
        raise PngError("interlaced images are not supported")
    if width == 0 or height == 0:
        raise PngError("empty image")
    try:
        raw = zlib.decompress(bytes(idat))
    except zlib.error as e:
        raise PngError(f"bad image data: {e}") from None
    bpp = CHANNELS[colour]
    rows = unfilter(raw, width, height, bpp)
    if colour == 6:
        return width, height, b"".join(bytes(r) for r in rows)
    out = bytearray()
    for r in rows:
        for i in range(0, len(r), 3):
            out += r[i:i + 3] + b"\xff"
    return width, height, bytes(out)


def main(argv):
    if len(argv) != 3:
        print("usage: png_rgba.py IN.png OUT.rgba", file=sys.stderr)
        return 2
    try:
        with open(argv[1], "rb") as f:
            data = f.read()
        _, _, rgba = decode(data)
    except (OSError, PngError) as e:
        print(f"png_rgba: {argv[1]}: {e}", file=sys.stderr)
        return 1
    with open(argv[2], "wb") as f:
        f.write(rgba)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
