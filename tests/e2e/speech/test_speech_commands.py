#!/usr/bin/env python3
"""The three speech commands, called from the panel page, against recording fakes on PATH."""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from speech_e2e import (PANEL_HOST, PANEL_PATH, EngineDir, Gate, e2e, speak_runs, spoken_text,  # noqa: E402
                        steps_page, zombie_children)

PROBE = ["spd-say"]


def speak(text=None, **args):
    if text is not None:
        args["text"] = text
    return {"cmd": "tts_speak", "args": args}


AVAILABLE = {"cmd": "tts_available"}
STOP = {"cmd": "tts_stop"}

# Each call reports its answer and how long the page waited for it; one the shell has not
# answered within 10 s reports {"timeout": 10000} instead of holding the test.
TIMED_CALLS = """
const within = (ms, name, args) =>
  Promise.race([call(name, args), sleep(ms).then(() => ({timeout: ms}))]);
const timed = async (name, args) => {
  const start = performance.now();
  const answer = await within(10000, name, args);
  return {name, answer, ms: Math.round(performance.now() - start)};
};
"""


class SpeechCommands(e2e.TestCase):
    def run_steps(self, steps, env=None):
        self.serve(PANEL_HOST, {PANEL_PATH: steps_page(steps)})
        app = self.launch(env=env)
        report = self.wait_report(lambda r: r["done"], timeout=60)
        return app, report["results"]

    def runs(self):
        return [(r["prog"], r["args"]) for r in self.session.fake_runs()]

    def assert_child_conditions(self, app, runs):
        # Every run is a child of the program, with SIGPIPE at its default, the program's
        # working directory and its environment (the fake log's location came through it).
        for r in runs:
            self.assertEqual(r["ppid"], app.pid, r)
            self.assertFalse(r["sigpipe_ignored"], r)
            self.assertEqual(r["cwd"], self.session.home, r)
            self.assertEqual(r["tmpdir"], self.session.tmp, r)

    def test_speak_runs_probe_cancel_and_speak_with_exact_arguments(self):
        emoji = "\U0001F600"
        cases = [
            # (arguments of tts_speak, the speak run's arguments before "--", the text after)
            ({"text": "-C"}, ["-r", "0"], "-C"),
            ({"text": "--help me", "lang": "fa-IR"}, ["-r", "0", "-l", "fa"], "--help me"),
            ({"text": "lang empty", "lang": ""}, ["-r", "0", "-l", ""], "lang empty"),
            ({"text": "lang en", "lang": "en_US"}, ["-r", "0", "-l", "en"], "lang en"),
            ({"text": "lang null", "lang": None}, ["-r", "0"], "lang null"),
            ({"text": "rate null", "rate": None}, ["-r", "0"], "rate null"),
            ({"text": "rate int", "rate": 1}, ["-r", "0"], "rate int"),
            ({"text": "rate fast", "rate": 1.125}, ["-r", "13"], "rate fast"),
            ({"text": "rate slow", "rate": 0.05}, ["-r", "-90"], "rate slow"),
            ({"text": "rate huge", "rate": 1e300}, ["-r", "100"], "rate huge"),
            ({"text": "  spaced out \n"}, ["-r", "0"], "  spaced out \n"),
            ({"text": "سلام\u200cدنیا", "lang": "fa"}, ["-r", "0", "-l", "fa"], "سلام\u200cدنیا"),
            ({"text": emoji * 401}, ["-r", "0"], emoji * 400),
            ({"text": "x" * 401, "extra": True}, ["-r", "0"], "x" * 400),
            # An argument cannot carry U+0000: each becomes a space, nothing after it is lost.
            ({"text": "one\u0000two\u0000"}, ["-r", "0"], "one two "),
        ]
        bad = [
            ({"text": "rate string", "rate": "x"}, "invalid args `rate` for command `tts_speak`: "),
            ({"rate": 1}, "invalid args `text` for command `tts_speak`: command tts_speak "
                          "missing required key text"),
            ({"text": 5}, "invalid args `text` for command `tts_speak`: "),
        ]
        steps = [{"cmd": "tts_speak", "args": a} for a, _, _ in cases]
        steps += [{"cmd": "tts_speak", "args": a} for a, _ in bad]
        app, results = self.run_steps(steps)

        for (args, _, _), result in zip(cases, results):
            self.assertEqual(result, {"ok": True, "value": None}, args)
        for (args, prefix), result in zip(bad, results[len(cases):]):
            self.assertFalse(result["ok"], args)
            self.assertTrue(result["error"].startswith(prefix), (args, result["error"]))

        # Speak runs are not waited for, so their log lines may come late and out of order.
        e2e.until(lambda: len(speak_runs(self.session)) >= len(cases), 30, "every speak run")
        time.sleep(0.5)
        spoken = {spoken_text(r): r["args"] for r in speak_runs(self.session)}
        expected = {text: before + ["--", text] for _, before, text in cases}
        self.assertEqual(spoken, expected)

        # Each good call: the probe, then the cancel run, then its speak run; a call rejected
        # while decoding runs nothing at all.
        runs = self.session.fake_runs()
        self.assertEqual(sum(1 for r in runs if r["prog"] == "which"), len(cases))
        self.assertTrue(all(r["args"] == PROBE for r in runs if r["prog"] == "which"))
        self.assertEqual(sum(1 for r in runs if r["args"] == ["-C"]), len(cases))
        self.assert_child_conditions(app, runs)
        # Finished speak runs are collected by the program, not left as zombies.
        e2e.until(lambda: not zombie_children(app.pid), 10, "the program to reap its children")

    def test_blank_text_runs_only_the_probe(self):
        app, results = self.run_steps([
            speak("   \n\n  "), speak("\t\u3000\u00a0\u2028"), speak(""),
            speak("   ", lang="fa-IR", rate=1.5)])
        self.assertEqual(results, [{"ok": True, "value": None}] * 4)
        time.sleep(0.5)
        self.assertEqual(self.runs(), [("which", PROBE)] * 4)
        self.assert_child_conditions(app, self.session.fake_runs())

    def test_engine_absent(self):
        _, results = self.run_steps([AVAILABLE, speak("hello"), speak("   "), STOP, AVAILABLE],
                                    env={"TALVO_FAKE_SPD": "absent"})
        self.assertEqual(results, [
            {"ok": True, "value": False},
            {"ok": False, "error": "no tts backend"},
            {"ok": False, "error": "no tts backend"},  # before any look at the text
            {"ok": True, "value": None},
            {"ok": True, "value": False},
        ])
        # The second tts_available answers from its cache.
        self.assertEqual(self.runs(), [("which", PROBE)] * 4)

    def test_stop_cancels_and_speak_is_not_waited_for(self):
        # The fake engine keeps "speaking" for a while: the command answers before it ends.
        app, results = self.run_steps([speak("long one"), STOP, {"cmd": "tts_stop", "args": 7}],
                                      env={"TALVO_FAKE_SPD_SLEEP": "20"})
        self.assertEqual(results, [{"ok": True, "value": None}] * 3)
        run = self.session.wait_fake(lambda r: r["args"][-1] == "long one")
        self.assertTrue(os.path.exists(f"/proc/{run['pid']}"), "the speak run is still going")
        self.assertEqual(self.runs()[:2], [("which", PROBE), ("spd-say", ["-C"])])
        rest = sorted(self.runs()[2:])
        self.assertEqual(rest, sorted([("spd-say", ["-r", "0", "--", "long one"]),
                                       ("which", PROBE), ("spd-say", ["-C"]),
                                       ("which", PROBE), ("spd-say", ["-C"])]))
        self.assert_child_conditions(app, self.session.fake_runs())

    def test_availability_is_cached_while_speak_and_stop_follow_the_engine(self):
        server = self.session.server
        for present_first in (True, False):
            with self.subTest(present_first=present_first):
                self.session.reset()
                engine = EngineDir(self.session)
                if not present_first:
                    engine.remove()
                gate = Gate(server, PANEL_HOST, "/gate")
                app_env = engine.env
                self.serve(PANEL_HOST, {PANEL_PATH: steps_page([
                    AVAILABLE, {"gate": "/gate"}, AVAILABLE, speak("after change"), STOP])})
                self.launch(env=app_env)
                gate.wait_requested()
                before = self.runs()
                if present_first:
                    engine.remove()
                else:
                    engine.install()
                gate.open()
                results = self.wait_report(lambda r: r["done"], timeout=60)["results"]
                self.assertEqual(before, [("which", PROBE)])
                if present_first:
                    self.assertEqual(results, [
                        {"ok": True, "value": True}, {"gate": "/gate"},
                        {"ok": True, "value": True},
                        {"ok": False, "error": "no tts backend"},
                        {"ok": True, "value": None}])
                    self.assertEqual(self.runs(), [("which", PROBE)] * 3)
                else:
                    self.assertEqual(results, [
                        {"ok": True, "value": False}, {"gate": "/gate"},
                        {"ok": True, "value": False},
                        {"ok": True, "value": None},
                        {"ok": True, "value": None}])
                    e2e.until(lambda: len(speak_runs(self.session)) == 1, 20, "the speak run")
                    runs = self.runs()
                    self.assertEqual(runs[:3], [("which", PROBE), ("which", PROBE),
                                                ("spd-say", ["-C"])])
                    self.assertEqual(sorted(runs[3:]), sorted([
                        ("spd-say", ["-r", "0", "--", "after change"]),
                        ("which", PROBE), ("spd-say", ["-C"])]))
                engine.install()

    def test_a_hung_engine_leaves_at_most_the_last_utterance_running(self):
        # Every utterance run hangs for an hour, as spd-say does with a stuck speech service:
        # each new utterance ends the run before it.
        texts = [f"utterance {i}" for i in range(12)]
        app, results = self.run_steps([speak(t) for t in texts],
                                      env={"TALVO_FAKE_SPD_SLEEP": "3600"})
        self.assertEqual(results, [{"ok": True, "value": None}] * len(texts))
        last = self.session.wait_fake(lambda r: spoken_text(r) == texts[-1])

        def running(pid):
            state = next((s for p, s, _ in e2e.processes() if p == pid), None)
            return state not in (None, "Z")
        # A run ended before it could record itself is gone all the same.
        e2e.until(lambda: [r["pid"] for r in speak_runs(self.session) if running(r["pid"])]
                  == [last["pid"]], 20, "every utterance run but the last to end")
        e2e.until(lambda: not zombie_children(app.pid), 10, "the program to reap its children")
        self.assert_child_conditions(app, self.session.fake_runs())

    def test_hung_speech_service_holds_the_window_only_up_to_the_bound(self):
        # Every cancel run hangs for an hour, as spd-say -C does when the speech service is stuck.
        self.serve(PANEL_HOST, {PANEL_PATH: e2e.page(TIMED_CALLS + """
const results = [];
// A call made while tts_stop waits is answered when the wait ends, not lost.
const [stop, meanwhile] = await Promise.all([timed("tts_stop", {}), timed("app.version", {})]);
results.push(stop, meanwhile);
if (!stop.answer.timeout) {
  results.push(await timed("tts_speak", {text: "after a hang"}));
  results.push(await timed("app.name", {}));
}
await e2eReport({results});
""")})
        app = self.launch(env={"TALVO_FAKE_SPD_CANCEL_SLEEP": "3600"})
        win = app.window()
        results = self.wait_report(lambda r: "results" in r, timeout=90)["results"]
        answers = [(r["name"], r["answer"]) for r in results]
        self.assertEqual(answers, [
            ("tts_stop", {"ok": True, "value": None}),
            ("app.version", {"ok": True, "value": "1.0.0"}),
            ("tts_speak", {"ok": True, "value": None}),
            ("app.name", {"ok": True, "value": "Talvo-water"}),
        ], app.stderr)
        # Each speech command waited for its hung cancel run up to the 2 s bound, then went on.
        for r in (results[0], results[2]):
            self.assertGreaterEqual(r["ms"], 2000, r)
            self.assertLess(r["ms"], 6000, r)
        # The utterance was started after its cancel run had been given up.
        self.session.wait_fake(lambda r: spoken_text(r) == "after a hang")
        cancels = [r for r in self.session.fake_runs("spd-say") if r["args"] == ["-C"]]
        self.assertEqual(len(cancels), 2)
        # The hung runs were killed and collected, not left running or as zombies.
        for run in cancels:
            e2e.until(lambda: not os.path.exists(f"/proc/{run['pid']}"), 10, "the cancel run to end")
        e2e.until(lambda: not zombie_children(app.pid), 10, "the program to reap its children")
        win.close()
        self.assertEqual(app.wait(), 0, app.stderr)


if __name__ == "__main__":
    e2e.main()
