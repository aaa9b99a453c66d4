#!/usr/bin/env python3
"""The speech commands against the real speech-dispatcher, client and server, when it is installed.

The session's speech-dispatcher has one output module: its generic module, whose synthesis
command writes each utterance to a file and then waits, so that the test sees what reached the
engine and whether a cancel stopped it; its audio output is libao's null driver. No sound device
is needed, and every wait is bounded.
"""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from speech_e2e import (PANEL_HOST, PANEL_PATH, Gate, e2e, real_spd_say, steps_page,  # noqa: E402
                        zombie_children)

# The system PATH without the recording fakes.
SYSTEM_PATH = "/usr/local/bin:/usr/bin:/bin"
# Timeout 0: the server stays for the session (the namespace ends it) instead of leaving 5 s
# after its last client, which would end an utterance as a cancel does.
SPEECHD_CONF = """LogLevel 3
LogDir "{logs}"
Timeout 0
AudioOutputMethod "libao"
AddModule "file" "sd_generic" "{module}"
DefaultModule file
"""
# Each utterance: a line "said <language> <text>", then 30 s of "speaking" that a cancel ends.
MODULE_CONF = r"""GenericExecuteSynth "printf 'said %s %s\\n' \'$LANGUAGE\' \'$DATA\' >> {spoken} && sleep 30 && printf 'finished\\n' >> {spoken}"
GenericLanguage "en" "en" "utf-8"
GenericLanguage "fa" "fa" "utf-8"
AddVoice "en" "MALE1" "file"
AddVoice "fa" "MALE1" "file"
"""


class RealEngine(e2e.TestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        session = cls.session
        cls.spoken = os.path.join(session.dir, "spoken.txt")
        cls.logs = os.path.join(session.dir, "speech-dispatcher-logs")
        os.makedirs(cls.logs, exist_ok=True)
        config = os.path.join(session.base_env["XDG_CONFIG_HOME"], "speech-dispatcher")
        os.makedirs(config, exist_ok=True)
        module = os.path.join(config, "file.conf")
        with open(module, "w", encoding="utf-8") as f:
            f.write(MODULE_CONF.format(spoken=cls.spoken))
        with open(os.path.join(config, "speechd.conf"), "w", encoding="utf-8") as f:
            f.write(SPEECHD_CONF.format(logs=cls.logs, module=module))
        # libao reads its default driver from ~/.libao.
        with open(os.path.join(session.home, ".libao"), "w", encoding="utf-8") as f:
            f.write("default_driver=null\n")

    def setUp(self):
        if real_spd_say() is None:
            self.skipTest("spd-say (speech-dispatcher) is not installed; the real engine is not tried")
        super().setUp()
        open(self.spoken, "w").close()

    def said(self):
        with open(self.spoken, encoding="utf-8") as f:
            return f.read().splitlines()

    def synthesis_running(self):
        """Whether the module's synthesis command (named by the file it writes) still runs."""
        for entry in os.listdir("/proc"):
            if entry.isdigit():
                try:
                    with open(f"/proc/{entry}/cmdline", "rb") as f:
                        if self.spoken.encode() in f.read():
                            return True
                except OSError:
                    pass  # ended meanwhile
        return False

    def wait_said(self, line):
        def found():
            return line in self.said()
        e2e.until(found, 30, f"the engine to be given {line!r} (it has {self.said()}; "
                             f"its logs are in {self.logs})")

    def speak_then_stop(self, speak_args):
        """Speaks, waits until the engine has the text, then stops; answers the results."""
        gate = Gate(self.session.server, PANEL_HOST, "/spoken")
        self.serve(PANEL_HOST, {PANEL_PATH: steps_page([
            {"cmd": "tts_available"},
            {"cmd": "tts_speak", "args": speak_args},
            {"gate": "/spoken"},
            {"cmd": "tts_stop"},
        ])})
        app = self.launch(env={"PATH": SYSTEM_PATH})
        gate.wait_requested()
        return app, gate

    def test_speak_reaches_the_engine_and_stop_cancels_it(self):
        app, gate = self.speak_then_stop({"text": "Hello from the desktop shell.", "lang": "en-US"})
        self.wait_said("said en Hello from the desktop shell.")
        self.assertTrue(self.synthesis_running())
        gate.open()
        results = self.wait_report(lambda r: r["done"], timeout=30)["results"]
        self.assertEqual(results, [{"ok": True, "value": True}, {"ok": True, "value": None},
                                   {"gate": "/spoken"}, {"ok": True, "value": None}])
        self.assertEqual(self.session.fake_runs(), [])
        # The cancel ends the utterance long before its 30 s are up.
        e2e.until(lambda: not self.synthesis_running(), 10, "the cancel to end the utterance")
        self.assertNotIn("finished", self.said())
        # The engine client ends soon after the cancel; the program collects it.
        time.sleep(1)
        e2e.until(lambda: not zombie_children(app.pid), 30, "the program to reap spd-say")
        self.assertTrue(app.alive(), app.stderr)

    def test_a_persian_text_that_begins_with_a_dash_is_spoken_as_text(self):
        # The real client's own option parser must see the text after the end of the options.
        text = "-r 100 \u0646\u0645\u06a9\u200c\u0632\u062f\u0627\u06cc\u06cc"
        app, gate = self.speak_then_stop({"text": text, "lang": "fa-IR", "rate": 1.5})
        self.wait_said(f"said fa {text}")
        gate.open()
        results = self.wait_report(lambda r: r["done"], timeout=30)["results"]
        self.assertEqual(results[1], {"ok": True, "value": None})
        e2e.until(lambda: not self.synthesis_running(), 10, "the cancel to end the utterance")
        self.assertEqual(self.said(), [f"said fa {text}"])
        self.assertTrue(app.alive(), app.stderr)


if __name__ == "__main__":
    e2e.main()
