#!/usr/bin/env python3
"""The speech commands against the real speech-dispatcher client, when it is installed."""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from speech_e2e import PANEL_HOST, PANEL_PATH, e2e, real_spd_say, steps_page, zombie_children  # noqa: E402


class RealEngine(e2e.TestCase):
    def setUp(self):
        if real_spd_say() is None:
            self.skipTest("spd-say (speech-dispatcher) is not installed; the real engine is not tried")
        super().setUp()

    def test_speak_then_stop(self):
        self.serve(PANEL_HOST, {PANEL_PATH: steps_page([
            {"cmd": "tts_available"},
            {"cmd": "tts_speak", "args": {"text": "Hello from the desktop shell.", "lang": "en-US"}},
            {"cmd": "tts_stop"},
        ])})
        # The system PATH without the recording fakes.
        app = self.launch(env={"PATH": "/usr/local/bin:/usr/bin:/bin"})
        results = self.wait_report(lambda r: r["done"], timeout=60)["results"]
        self.assertEqual(results, [{"ok": True, "value": True}, {"ok": True, "value": None},
                                   {"ok": True, "value": None}])
        self.assertEqual(self.session.fake_runs(), [])
        # The engine client ends soon after the cancel; the program collects it.
        time.sleep(1)
        e2e.until(lambda: not zombie_children(app.pid), 30, "the program to reap spd-say")


if __name__ == "__main__":
    e2e.main()
