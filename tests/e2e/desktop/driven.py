"""A panel page the test drives: it asks the server for its next command and runs it, so a test
can make it navigate or start a download at the moment it chooses.

Commands are numbered and fetched by number, so one lost with a request that a navigation cut
short is fetched again rather than missed; a new document starts after the commands sent before
it, and reports "loaded" once it listens."""

import json
import threading

import talvo_e2e as e2e

SCRIPT = """
const report = (kind, extra) => e2eReport(Object.assign({kind, href: location.href,
                                                          height: innerHeight,
                                                          width: innerWidth}, extra || {}));
addEventListener("resize", () => report("resize"));
let n = null;
while (n === null) {
  try {
    n = (await (await fetch("/next?n=-1", {cache: "no-store"})).json()).start;
  } catch (e) {
    await sleep(200);
  }
}
report("loaded");
for (;;) {
  let cmd;
  try {
    cmd = await (await fetch("/next?n=" + n, {cache: "no-store"})).json();
  } catch (e) {
    await sleep(200);
    continue;
  }
  if (cmd.none) continue;
  n++;
  if (cmd.nav) location.href = cmd.nav;
  if (cmd.report) report(cmd.report);
  if (cmd.script) (0, eval)(cmd.script);
}
"""


class Driver:
    """Serves the driven page at each of `paths` on `host`, and the commands it fetches."""

    def __init__(self, test, host="app.talvo.test", paths=("/app/water",), head="", script=""):
        self.commands = []
        self.cond = threading.Condition()
        page = e2e.page(script + SCRIPT, head)
        test.serve(host, {**{path: page for path in paths}, "/next": self._next})

    def _next(self, request):
        n = int(request.query.partition("=")[2] or 0)
        if n < 0:
            with self.cond:
                return e2e.Response(json.dumps({"start": len(self.commands)}).encode(),
                                    "application/json")
        with self.cond:
            self.cond.wait_for(lambda: len(self.commands) > n, timeout=10)
            cmd = self.commands[n] if len(self.commands) > n else {"none": True}
        return e2e.Response(json.dumps(cmd).encode(), "application/json")

    def send(self, **command):
        with self.cond:
            self.commands.append(command)
            self.cond.notify_all()
