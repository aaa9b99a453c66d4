#!/usr/bin/env python3
"""What a page of the window cannot do, and what the window shows while one comes: a remote page
can neither frame nor open the local origin, which holds every command; a slow first load shows
a thin bar along the top until the page is there."""

import os
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from recovery_e2e import PANEL, PANEL_PAGE, PANEL_PATH, PersianDesktop, e2e  # noqa: E402

HOST = "app.talvo.test"
LOCAL_PAGE = "talvo://localhost/index.html"

# The remote panel page tries the local page in a frame, then in its own place.
REACHING = e2e.page("""
const frame = document.createElement("iframe");
const loaded = new Promise((resolve) => { frame.onload = resolve; });
frame.src = "talvo://localhost/index.html";
document.body.appendChild(frame);
await Promise.race([loaded, sleep(3000)]);
// What the frame holds: nothing (the engine refused to make it), its own empty document, or
// another origin's document, which its parent cannot read.
const framed = !frame.contentWindow ? "nothing"
    : frame.contentDocument ? frame.contentDocument.URL : "another origin's document";
e2eReport({kind: "framed", framed});
await sleep(200);
location.href = "talvo://localhost/index.html";
await sleep(1500);
e2eReport({kind: "still here", href: location.href});
""")

BAR = (0x35, 0x84, 0xE4)


def bar_pixels(win, row):
    """How many pixels of the row of the window's client area have the bar's colour."""
    width, _, rgb = win.screenshot()
    line = rgb[row * width * 3:(row + 1) * width * 3]
    return sum(1 for i in range(0, len(line), 3)
               if all(abs(line[i + k] - BAR[k]) <= 8 for k in range(3)))


class Pages(PersianDesktop):
    def test_a_remote_page_can_neither_frame_nor_open_the_local_origin(self):
        self.serve(HOST, {PANEL_PATH: REACHING})
        app = self.launch(inspect=True)
        framed = self.wait_report(lambda r: r["kind"] == "framed")
        self.assertIn(framed["framed"], ("nothing", "about:blank"))
        still = self.wait_report(lambda r: r["kind"] == "still here")
        self.assertEqual(still["href"], PANEL)
        self.assertEqual(app.page_urls(), [PANEL])
        self.assertTrue(app.alive(), app.stderr)

    def test_a_slow_first_load_shows_a_bar_until_the_page_is_there(self):
        answer = threading.Event()
        self.addCleanup(answer.set)

        def slow_panel(_request):
            answer.wait(30)
            return PANEL_PAGE

        self.serve(HOST, {PANEL_PATH: slow_panel})
        app = self.launch()
        win = app.window()
        shown = e2e.until(lambda: bar_pixels(win, 0), 15, "a loading bar along the top")
        self.assertLess(shown, win.size()[0], "the bar shows how far the load has come")
        self.assertEqual(bar_pixels(win, 10), 0, "a thin bar, not a filled page")
        answer.set()
        self.wait_report(lambda r: r["kind"] == "panel")
        e2e.until(lambda: bar_pixels(win, 0) == 0, 15, "the bar to go once the page is there")
        self.assertTrue(app.alive(), app.stderr)


if __name__ == "__main__":
    e2e.main()
