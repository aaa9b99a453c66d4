#!/usr/bin/env python3
"""Makes the screenshot the AppStream metainfo shows: the demo panel (examples/panel/) in the
real program on a Persian desktop (its Persian face), on a screen of its own, as a small PNG.

    packaging/screenshot.py --program build/test/bin/talvo-water-demo-test [--output FILE]

The program is a demo-domain flavour signed with the test key (tests/e2e/demo builds one); the
page runs inside the e2e harness's namespaces and display, as the demo tests do. The output
defaults to packaging/screenshot.png; the window's web view is 1280 x 720 logical pixels.
"""

import argparse
import os
import struct
import sys
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.dirname(HERE)
sys.dont_write_bytecode = True  # no caches left in the source tree
sys.path.insert(0, os.path.join(SOURCE_DIR, "examples", "panel"))
import panel_site as demo  # noqa: E402

e2e = demo.e2e
TEST_KEY = os.path.join(SOURCE_DIR, "tests", "e2e", "keys", "test.key")
WIDTH, HEIGHT = 1280, 720


def png_rgb(width, height, rgb):
    """A PNG of 8-bit RGB rows, each with the filter that leaves the smallest residues (the
    usual heuristic), compressed at zlib's highest level."""
    stride = width * 3
    out, prev = bytearray(), bytes(stride)
    for y in range(height):
        line = rgb[y * stride:(y + 1) * stride]
        candidates = []
        for kind in range(5):
            row = bytearray(stride)
            for i in range(stride):
                a = line[i - 3] if i >= 3 else 0
                b = prev[i]
                c = prev[i - 3] if i >= 3 else 0
                if kind == 0:
                    p = 0
                elif kind == 1:
                    p = a
                elif kind == 2:
                    p = b
                elif kind == 3:
                    p = (a + b) >> 1
                else:
                    pa, pb, pc = abs(b - c), abs(a - c), abs(a + b - 2 * c)
                    p = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                row[i] = (line[i] - p) & 0xFF
            cost = sum(v if v < 128 else 256 - v for v in row)
            candidates.append((cost, kind, row))
        _, kind, row = min(candidates, key=lambda t: t[0])
        out += bytes((kind,)) + row
        prev = line

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(bytes(out), 9)) + chunk(b"IEND", b""))


def shoot(program, output):
    # A screen a little larger than the window, so that the window manager places all of it.
    with e2e.Session(screen="1600x1000x24") as session:
        session.add_hosts(demo.DOMAIN, demo.HOST)
        installer = demo.installer_bytes()
        session.server.serve(demo.HOST, demo.pages(installer, demo.sign(installer, TEST_KEY),
                                                   report="/__report"))
        # The panel as its users see it: on a Persian desktop, in its Persian face.
        app = session.launch(program=program, env={"LANG": "fa_IR.UTF-8"})
        win = app.window()
        session.server.wait_report(lambda r: r["kind"] == "engine" and r["engine"] == "native")
        session.server.wait_report(lambda r: r["kind"] == "app-info")
        win.unmaximize()
        e2e.until(lambda: not win.maximized(), 10, "the window to leave the maximised state")
        win.resize(WIDTH, HEIGHT)
        e2e.until(lambda: win.size() == (WIDTH, HEIGHT), 10, f"a window of {WIDTH} x {HEIGHT}")
        e2e.until(lambda: _settled(win), 30, "the page to be drawn and stop changing")
        width, height, rgb = win.screenshot()
        app.kill()
    with open(output, "wb") as f:
        f.write(png_rgb(width, height, rgb))
    print(f"{output}: {width} x {height}, {os.path.getsize(output)} bytes")


def _settled(win, state={}):  # noqa: B006 - the last picture, kept between polls
    """True once the picture has many colours (text is drawn) and is the same as a second ago."""
    time.sleep(1)
    picture = win.screenshot()
    rgb = picture[2]
    colours = len(set(rgb[i:i + 3] for i in range(0, len(rgb), 3 * 7)))
    same = state.get("last") == picture
    state["last"] = picture
    return same and colours > 50


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--output", default=os.path.join(HERE, "screenshot.png"))
    args = parser.parse_args()
    program, output = os.path.abspath(args.program), os.path.abspath(args.output)
    if not e2e.in_namespace():
        os.execv(sys.executable, [sys.executable, os.path.join(demo.HARNESS_DIR, "ns_run.py"),
                                  "--timeout", "180", os.path.abspath(__file__),
                                  "--program", program, "--output", output])
    shoot(program, output)


if __name__ == "__main__":
    main()
