#!/usr/bin/env python3
"""A trusted page that hands the relay arguments nested far deeper than any real call: the
shell refuses that one call with a clear failure and goes on answering."""

import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
import talvo_e2e as e2e  # noqa: E402

PANEL_HOST = "app.talvo.test"
PANEL_PATH = "/app/water"

TOO_DEEP = "malformed command message: the arguments are nested deeper than 256 levels"

# The page builds the call text itself and dispatches the relay's call event, as a hostile
# script in the panel page could, bypassing the interface's JSON.stringify.
SCRIPT = """
const raw = (detail) => new Promise((resolve) => {
  const id = detail.slice(0, detail.indexOf("\\n") + 1);
  const on = (e) => {
    if (String(e.detail).startsWith(id)) {
      removeEventListener("talvo-shell:reply", on);
      resolve(e.detail);
    }
  };
  addEventListener("talvo-shell:reply", on);
  dispatchEvent(new CustomEvent("talvo-shell:call", {detail}));
});
const got = [];
await shell.listen("deep", (e) => got.push(e));
const answers = [];
let id = 900;
for (const [name, target] of CALLS) {
  for (const levels of LEVELS) {
    const payload = "[".repeat(levels) + "]".repeat(levels);
    answers.push(await raw(`${++id}\\nj\\n"${name}"\\n{${target}"event":"deep","payload":${payload}}`));
  }
}
const after = await call("app.version", {});
await sleep(300);
await e2eReport({answers, after, got});
"""

CALLS = [["event.emit", ""], ["event.emit_to", '"target":"main",']]
LEVELS = [10 ** 5, 10 ** 6]


class Nesting(e2e.TestCase):
    def test_deeply_nested_arguments_fail_that_call_and_the_shell_lives_on(self):
        script = (f"const CALLS = {json.dumps(CALLS)};\nconst LEVELS = {json.dumps(LEVELS)};\n"
                  + SCRIPT)
        self.serve(PANEL_HOST, {PANEL_PATH: e2e.page(script)})
        app = self.launch()
        try:
            report = self.wait_report(lambda r: "answers" in r, timeout=60)
        except e2e.HarnessError:
            status = app.proc.poll()
            self.fail("no answers; the program " +
                      ("still runs" if status is None else f"ended with status {status}") +
                      ": " + app.stderr[-2000:])
        expected = [f"{901 + i}\n0\n{json.dumps(TOO_DEEP)}"
                    for i in range(len(CALLS) * len(LEVELS))]
        self.assertEqual(report["answers"], expected)
        # Nothing was emitted, and the next call is answered as ever.
        self.assertEqual(report["got"], [])
        self.assertEqual(report["after"], {"ok": True, "value": "1.0.0"})
        self.assertTrue(app.alive(), app.stderr)


if __name__ == "__main__":
    e2e.main()
