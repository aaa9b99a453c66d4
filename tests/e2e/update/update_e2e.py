"""What the update e2e scripts share: signing with the test key and the staging page."""

import json
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "harness"))
import talvo_e2e as e2e  # noqa: E402

PANEL_HOST = "app.talvo.test"
PANEL_PATH = "/app/water"
TEST_KEY = os.path.join(HERE, "..", "keys", "test.key")


def sign(content, key=TEST_KEY, trusted=None):
    """The text of a minisign signature file for `content`, made with the real tool: with the
    trusted comment it writes itself (the signing time first) unless `trusted` is given."""
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "installer")
        with open(path, "wb") as f:
            f.write(content)
        comment = [] if trusted is None else ["-t", trusted]
        subprocess.run(["minisign", "-S", "-q", "-s", key, "-m", path] + comment,
                       check=True, stdin=subprocess.DEVNULL, timeout=60)
        with open(path + ".minisig", encoding="utf-8") as f:
            return f.read()


# The page: fetch the installer (and its signature), listen for progress, begin, send the
# pieces, report, install, report. Pieces are base64 of `piece` bytes each.
STAGING_SCRIPT = """
function base64(bytes) {
  let text = "";
  for (let i = 0; i < bytes.length; i += 0x8000) {
    text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  }
  return btoa(text);
}
(async () => {
  for (const job of JOBS) {
    const events = [];
    const unlisten = await shell.listen("talvo://update-progress", (e) => {
      events.push(typeof e.payload === "string" ? e.payload : JSON.stringify(e.payload));
    });
    const bytes = new Uint8Array(await (await fetch(job.url, {cache: "no-store"})).arrayBuffer());
    const signature = job.sig ? await (await fetch(job.sig, {cache: "no-store"})).text() : null;
    const results = [await call("talvo_update_begin", {filename: job.name, total: bytes.length, signature})];
    // Encoded before the clock starts, so that `seconds` is the shell's part of the transfer.
    const pieces = [];
    for (let i = 0; i < bytes.length; i += job.piece) pieces.push(base64(bytes.subarray(i, i + job.piece)));
    const started = performance.now();
    for (const data of pieces) results.push(await call("talvo_update_chunk", {data}));
    const seconds = (performance.now() - started) / 1000;
    for (let waited = 0; events.length < pieces.length && waited < 5000; waited += 20) await sleep(20);
    await unlisten();
    await e2eReport({kind: "staged", name: job.name, at: Date.now(), results, events, seconds});
    const install = await call("talvo_update_install", {});
    await e2eReport({kind: "installed", name: job.name, install});
  }
})();
"""


def staging_page(jobs):
    """jobs: [{"name", "url", "sig" (or None), "piece"}], run in order."""
    return e2e.page("const JOBS = " + json.dumps(jobs) + ";\n" + STAGING_SCRIPT)


def expected_events(total, piece):
    """The progress payloads, as the shell writes them, for `total` bytes in `piece` pieces."""
    out = []
    received = 0
    while received < total:
        received = min(received + piece, total)
        percent = min(int(received / total * 100 + 0.5), 100)
        out.append(json.dumps({"received": received, "total": total, "percent": percent},
                              separators=(",", ":")))
    return out
