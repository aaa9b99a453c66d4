#!/usr/bin/env python3
"""The icon decoder the build uses for the default window icon, and the icons it decodes.

    test_icons.py [SOURCE_DIR]
"""

import os
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

SOURCE_DIR = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else
                             os.path.join(os.path.dirname(__file__), "..", "..", ".."))
ICONS = os.path.join(SOURCE_DIR, "icons")
sys.path.insert(0, ICONS)
import png_rgba  # noqa: E402
import render_icons  # noqa: E402


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def encode(width, height, pixels, colour=6, depth=8, interlace=0, filters=(0,)):
    """A PNG whose rows use the given filter types in turn; the decoder must undo each."""
    bpp = {6: 4, 2: 3}.get(colour, 1)
    stride = width * bpp
    raw, prev = bytearray(), bytearray(stride)
    for y in range(height):
        line = pixels[y * stride:(y + 1) * stride]
        kind = filters[y % len(filters)]
        out = bytearray()
        for i in range(stride):
            left = line[i - bpp] if i >= bpp else 0
            up_left = prev[i - bpp] if i >= bpp else 0
            predictor = [0, left, prev[i], (left + prev[i]) >> 1,
                         png_rgba.paeth(left, prev[i], up_left)][kind]
            out.append((line[i] - predictor) & 0xFF)
        raw += bytes((kind,)) + out
        prev = bytearray(line)
    header = struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0, interlace)
    return (png_rgba.SIGNATURE + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(raw)))
            + chunk(b"IEND", b""))


def read(path):
    with open(path, "rb") as f:
        return f.read()


def run_decoder(data):
    with tempfile.TemporaryDirectory() as tmp:
        src, dst = os.path.join(tmp, "in.png"), os.path.join(tmp, "out.rgba")
        with open(src, "wb") as f:
            f.write(data)
        proc = subprocess.run([sys.executable, os.path.join(ICONS, "png_rgba.py"), src, dst],
                              capture_output=True, text=True, timeout=60)
        out = read(dst) if os.path.exists(dst) else None
        return proc.returncode, proc.stderr, out


class DecoderTest(unittest.TestCase):
    # A picture whose neighbouring bytes differ, so a wrong predictor shows.
    W, H = 7, 10
    PIXELS = bytes((x * 37 + y * 101 + c * 59) % 256 for y in range(10) for x in range(7)
                   for c in range(4))

    def test_every_filter_type_round_trips(self):
        for filters in [(0,), (1,), (2,), (3,), (4,), (0, 1, 2, 3, 4)]:
            with self.subTest(filters=filters):
                rc, err, out = run_decoder(encode(self.W, self.H, self.PIXELS, filters=filters))
                self.assertEqual((rc, err), (0, ""))
                self.assertEqual(out, self.PIXELS)

    def test_truecolour_without_alpha_gets_opaque_alpha(self):
        rgb = bytes(b for i, b in enumerate(self.PIXELS) if i % 4 != 3)
        rc, _, out = run_decoder(encode(self.W, self.H, rgb, colour=2, filters=(4, 1)))
        self.assertEqual(rc, 0)
        expected = bytes(b if i % 4 != 3 else 255 for i, b in enumerate(self.PIXELS))
        self.assertEqual(out, expected)

    def test_refuses_what_it_cannot_decode(self):
        good = encode(2, 2, bytes(16))
        bad_crc = bytearray(good)
        bad_crc[30] ^= 0xFF  # inside the IHDR chunk's CRC
        cases = {
            "not a PNG file": b"GIF89a" + bytes(20),
            "interlaced": encode(2, 2, bytes(16), interlace=1),
            "bit depth 16": encode(2, 2, bytes(16), depth=16),
            "colour type 3": encode(2, 2, bytes(4), colour=3),
            "bad CRC": bytes(bad_crc),
            "truncated": good[:40],
            "missing IEND": good[:-12],
        }
        for name, data in cases.items():
            with self.subTest(name):
                rc, err, _ = run_decoder(data)
                self.assertNotEqual(rc, 0)
                self.assertIn("png_rgba:", err)


class IconFilesTest(unittest.TestCase):
    def test_window_icon_decodes_to_the_drawn_picture(self):
        rc, err, out = run_decoder(read(os.path.join(ICONS, "32x32.png")))
        self.assertEqual((rc, err), (0, ""))
        self.assertEqual(len(out), 4096)

        def pixel(x, y):
            return tuple(out[(y * 32 + x) * 4:(y * 32 + x) * 4 + 4])

        self.assertEqual(pixel(0, 0), (0, 0, 0, 0))  # outside the rounded corner
        self.assertEqual(pixel(4, 16), render_icons.BACKGROUND + (255,))
        self.assertEqual(pixel(16, 9), render_icons.DROP + (255,))
        self.assertEqual(pixel(13, 20), render_icons.HIGHLIGHT + (255,))

    def test_committed_files_are_what_the_renderer_draws(self):
        with tempfile.TemporaryDirectory() as tmp:
            render_icons.main(["render_icons.py", tmp])
            for name in list(render_icons.OUTPUTS) + ["icon.ico"]:
                with self.subTest(name):
                    fresh = read(os.path.join(tmp, name))
                    self.assertEqual(read(os.path.join(ICONS, name)), fresh)

    def test_ico_holds_png_entries_of_the_four_sizes(self):
        data = read(os.path.join(ICONS, "icon.ico"))
        reserved, kind, count = struct.unpack("<HHH", data[:6])
        self.assertEqual((reserved, kind, count), (0, 1, 4))
        sizes = []
        for i in range(count):
            w, h, _, _, planes, bits, size, offset = struct.unpack(
                "<BBBBHHII", data[6 + 16 * i:22 + 16 * i])
            width, height, _ = png_rgba.decode(data[offset:offset + size])
            self.assertEqual((w or 256, h or 256, planes, bits), (width, height, 1, 32))
            sizes.append(width)
        self.assertEqual(sizes, [16, 32, 48, 256])


if __name__ == "__main__":
    unittest.main(verbosity=2)
