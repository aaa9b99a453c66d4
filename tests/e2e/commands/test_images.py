#!/usr/bin/env python3
"""What a hostile panel page can hand the image service: files that are not regular files, and
small images that decode to huge ones. Each is refused with a text at once, and the window goes
on answering."""

import json
import os
import struct
import sys
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
import talvo_e2e as e2e  # noqa: E402

PANEL_HOST = "app.talvo.test"
PANEL_PATH = "/app/water"

# `within` settles with {"timeout": ms} when the shell has not answered by then: a call that
# holds the GUI thread is reported instead of holding the test.
HELPERS = """
const within = (ms, name, args) =>
  Promise.race([call(name, args), sleep(ms).then(() => ({timeout: ms}))]);
"""
ANSWER_MS = 4000


def png(width, height):
    """A black 8-bit RGB PNG, compressed as tightly as zlib can: 4000 x 4000 is about 46 KB."""
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    raw = (b"\0" * (1 + width * 3)) * height
    return (b"\x89PNG\r\n\x1a\n" +
            chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def ok(value):
    return {"ok": True, "value": value}


def failed(text):
    return {"ok": False, "error": text}


class Images(e2e.TestCase):
    def run_page(self, script):
        self.serve(PANEL_HOST, {PANEL_PATH: e2e.page(HELPERS + script)})
        app = self.launch()
        report = self.wait_report(lambda r: "results" in r, timeout=60)
        return app, report["results"]

    def test_from_path_refuses_files_that_could_hold_the_window(self):
        fifo = os.path.join(self.session.tmp, "no-writer.fifo")
        os.mkfifo(fifo)
        big = os.path.join(self.session.tmp, "big.png")
        with open(big, "wb") as f:
            f.truncate(32 * 1024 * 1024 + 1)
        not_regular = ("invalid args `path` for command `image.from_path`: expected a regular "
                       "file, found ")
        cases = [
            # A FIFO nobody writes to: a plain open() would wait for ever.
            (fifo, failed(not_regular + "a FIFO")),
            # Endless bytes, read on the GUI thread until memory runs out.
            ("/dev/zero", failed(not_regular + "a character device")),
            (big, failed("image file of 33554433 bytes is larger than the 33554432 bytes allowed")),
        ]
        for path, expected in cases:
            with self.subTest(path=path):
                self.session.reset()
                # The second call shows the window still answers; it is skipped after a timeout,
                # which would only pile up behind the first.
                app, results = self.run_page(f"""
const first = await within({ANSWER_MS}, "image.from_path", {{path: {json.dumps(path)}}});
const results = [first];
if (!first.timeout) results.push(await within({ANSWER_MS}, "app.version", {{}}));
await e2eReport({{results}});
""")
                self.assertEqual(results, [expected, ok("1.0.0")], app.stderr)
                self.assertTrue(app.alive(), app.stderr)

    def test_small_image_that_decodes_to_a_huge_one_is_refused(self):
        self.serve(PANEL_HOST, {
            "/big.png": e2e.Response(png(4000, 4000), "image/png"),
            "/small.png": e2e.Response(png(2, 1), "image/png"),
        })
        app, results = self.run_page(f"""
const bytes = async (path) => new Uint8Array(await (await fetch(path)).arrayBuffer());
const big = await bytes("/big.png");
const results = [big.length];
results.push(await within({ANSWER_MS}, "image.from_bytes", big));
results.push(await within({ANSWER_MS}, "image.from_bytes", {{bytes: Array.from(big)}}));
const small = await within({ANSWER_MS}, "image.from_bytes", await bytes("/small.png"));
results.push(small);
if (small.ok) {{
  results.push(await within({ANSWER_MS}, "image.size", {{rid: small.value}}));
  results.push(await within({ANSWER_MS}, "image.rgba", {{rid: small.value}}));
}}
await e2eReport({{results}});
""")
        refused = failed("image of 4000x4000 pixels is larger than the 4194304 pixels allowed")
        self.assertLess(results[0], 64 * 1024, "the hostile image is small")
        self.assertEqual(results[1:3], [refused, refused], app.stderr)
        self.assertTrue(results[3]["ok"], results[3])
        self.assertEqual(results[4:], [ok({"width": 2, "height": 1}),
                                       ok([0, 0, 0, 255, 0, 0, 0, 255])])

    def test_an_image_is_its_documents_alone_and_goes_with_it(self):
        # The panel makes an image; an allowed frame of another origin, told its id, cannot
        # reach it; after a reload the panel's new document cannot either.
        self.serve("www.talvo.test", {"/frame": e2e.page("""
const rid = Number(location.hash.slice(1));
const size = await call("image.size", {rid});
const close = await call("resources.close", {rid});
parent.postMessage({size, close}, "*");
""")})
        self.serve(PANEL_HOST, {PANEL_PATH: e2e.page("""
const kept = sessionStorage.getItem("rid");
if (kept === null) {
  const made = await call("image.new", {rgba: [1, 2, 3, 255], width: 1, height: 1});
  sessionStorage.setItem("rid", JSON.stringify(made.value));
  const framed = new Promise((resolve) => addEventListener("message", (e) => resolve(e.data)));
  const frame = document.createElement("iframe");
  frame.src = "https://www.talvo.test/frame#" + made.value;
  document.body.appendChild(frame);
  const inFrame = await framed;
  const mine = await call("image.size", {rid: made.value});
  await e2eReport({kind: "first", made, inFrame, mine});
  location.reload();
} else {
  const rid = JSON.parse(kept);
  const size = await call("image.size", {rid});
  const close = await call("resources.close", {rid});
  const again = await call("image.new", {rgba: [1, 2, 3, 255], width: 1, height: 1});
  await e2eReport({kind: "reloaded", rid, size, close, again});
}
""")})
        app = self.launch()
        first = self.wait_report(lambda r: r.get("kind") == "first")
        self.assertTrue(first["made"]["ok"], first)
        rid = first["made"]["value"]
        self.assertEqual(first["inFrame"], {"size": failed(f"no image with resource id {rid}"),
                                            "close": failed(f"no resource with id {rid}")})
        self.assertEqual(first["mine"], ok({"width": 1, "height": 1}))
        later = self.wait_report(lambda r: r.get("kind") == "reloaded")
        self.assertEqual(later["rid"], rid)
        self.assertEqual(later["size"], failed(f"no image with resource id {rid}"))
        self.assertEqual(later["close"], failed(f"no resource with id {rid}"))
        self.assertTrue(later["again"]["ok"], later)
        self.assertGreater(later["again"]["value"], rid)  # ids are never reused
        self.assertTrue(app.alive(), app.stderr)


if __name__ == "__main__":
    e2e.main()
