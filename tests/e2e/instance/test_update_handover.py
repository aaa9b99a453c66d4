#!/usr/bin/env python3
"""An update's hand-over: an installer that starts the new version at once, while this one is in
its delayed exit, ends with the new version's window, not with a raise of the closing one."""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from instance_e2e import PANEL_HOST, PANEL_PAGE, InstanceCase, e2e  # noqa: E402

sys.path.insert(0, os.path.join(HERE, "..", "update"))
from update_e2e import sign, staging_page  # noqa: E402

TITLE = "\u0622\u0628 \u0648 \u0646\u0645\u06a9\u200c\u0632\u062f\u0627\u06cc\u06cc"
# The installer of an AppImage is the file itself: this one starts "the new version" at once.
RELAUNCHER = b"#!/bin/sh\nexec \"$TALVO_E2E_PROGRAM\"\n"


class UpdateHandOver(InstanceCase):
    def test_an_installer_that_relaunches_the_program_ends_with_the_new_window(self):
        pages = []

        def panel(request):
            # The first launch stages and installs; the version it starts shows the panel.
            pages.append(request.path)
            if len(pages) == 1:
                return staging_page([{"name": "Talvo-water.AppImage", "url": "/dl/new.AppImage",
                                      "sig": "/dl/new.AppImage.minisig", "piece": 65536}])
            return PANEL_PAGE

        self.serve(PANEL_HOST, {
            "/app/water": panel,
            "/dl/new.AppImage": e2e.Response(RELAUNCHER, "application/octet-stream"),
            "/dl/new.AppImage.minisig": e2e.Response(sign(RELAUNCHER).encode(), "text/plain"),
        })
        old = self.launch(env=self.bus.env(TALVO_E2E_PROGRAM=e2e.binary()))
        old_win = old.window()
        installed = self.wait_report(lambda r: r.get("kind") == "installed", timeout=60)
        self.assertTrue(installed["install"]["ok"], installed)
        self.assertEqual(old.wait(timeout=15), 0, old.stderr)
        self.assertEqual(old.stderr.splitlines()[-1].split(": ", 2)[-1],
                         "ending: the update's installer was started")

        def new_window():
            return next((w for w in self.session.display.visible_windows()
                         if w != old_win and w.pid() not in (None, old.pid) and w.title() == TITLE),
                        None)
        win = e2e.until(new_window, 30, "the new version's window")
        pid = win.pid()
        self.wait_report(lambda r: r.get("kind") == "panel")
        self.assertTrue(win.exists())
        self.assertTrue(running(pid), "the new version ended")
        win.close()
        e2e.until(lambda: not running(pid), 20, "the new version to end after its window closed")


def running(pid):
    """Whether the process is there and not a zombie (the new version is no child of ours)."""
    return any(p == pid and state != "Z" for p, state, _ in e2e.processes())


if __name__ == "__main__":
    e2e.main()
