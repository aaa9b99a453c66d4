#!/usr/bin/env python3
"""A verified installer stays the one that is opened: against a page that keeps calling the update
commands after its install, and against another local user who can write a parent of TMPDIR."""

import base64
import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from update_e2e import PANEL_HOST, PANEL_PATH, e2e, sign  # noqa: E402

READING_OPENER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "reading-opener")
DEB = b"!<arch>\ndebian-binary   2.0\n" + bytes(range(256)) * 16
EVIL = b"EVIL-UNSIGNED"
ALREADY = "an update is already being installed"
OTHER_UID = 4321

# After a successful install the page tries to change what the opener is about to read: `again`
# lists the calls it makes, in order, without waiting for anything.
AFTER_INSTALL_SCRIPT = """
const bytes = new Uint8Array(await (await fetch("/dl/t.deb", {cache: "no-store"})).arrayBuffer());
const signature = await (await fetch("/dl/t.deb.minisig", {cache: "no-store"})).text();
let text = "";
for (const b of bytes) text += String.fromCharCode(b);
const staged = [
  await call("talvo_update_begin", {filename: "t.deb", total: bytes.length, signature}),
  await call("talvo_update_chunk", {data: btoa(text)}),
];
const install = await call("talvo_update_install", {});
const again = [];
for (const [name, args] of AGAIN) again.push(await call(name, args));
await e2eReport({kind: "done", staged, install, again});
"""

# Begin, then wait until the test says go, then the chunk and the install.
PAUSED_SCRIPT = """
const bytes = new Uint8Array(await (await fetch("/dl/t.deb", {cache: "no-store"})).arrayBuffer());
const signature = await (await fetch("/dl/t.deb.minisig", {cache: "no-store"})).text();
let text = "";
for (const b of bytes) text += String.fromCharCode(b);
const begun = await call("talvo_update_begin", {filename: "t.deb", total: bytes.length, signature});
await e2eReport({kind: "begun", begun});
if (begun.ok) {
  while ((await (await fetch("/go", {cache: "no-store"})).text()) !== "go") await sleep(50);
  const chunk = await call("talvo_update_chunk", {data: btoa(text)});
  const install = await call("talvo_update_install", {});
  await e2eReport({kind: "done", chunk, install});
}
"""


def other_uid_mapped():
    """Whether this process can become the second user: root with that uid in its user namespace."""
    if os.geteuid() != 0:
        return False
    with open("/proc/self/uid_map") as f:
        for line in f:
            inside, _outside, count = (int(n) for n in line.split())
            if inside <= OTHER_UID < inside + count:
                return True
    return False


def evil_b64():
    return base64.b64encode(EVIL).decode()


class Tampering(e2e.TestCase):
    def opener_env(self, delay):
        self.opened = os.path.join(self.session.dir, f"opened-{self.session.runs}")
        return {"PATH": READING_OPENER + os.pathsep + self.session.env()["PATH"],
                "TALVO_E2E_OPENED": self.opened, "TALVO_E2E_OPEN_DELAY": str(delay)}

    def read_opened(self):
        e2e.until(lambda: os.path.exists(self.opened), 20, "the opener's copy")
        with open(self.opened, "rb") as f:
            return f.read()

    def serve_deb(self, script, extra=None):
        pages = {PANEL_PATH: e2e.page(script),
                 "/dl/t.deb": e2e.Response(DEB, "application/octet-stream"),
                 "/dl/t.deb.minisig": e2e.Response(sign(DEB).encode(), "text/plain")}
        pages.update(extra or {})
        self.serve(PANEL_HOST, pages)

    def test_calls_after_a_successful_install_cannot_change_what_is_opened(self):
        path = os.path.join(self.session.tmp, "talvo-update", "t.deb")
        cases = [
            ("begin again with the same name, then a chunk",
             [["talvo_update_begin", {"filename": "t.deb", "total": 0}],
              ["talvo_update_chunk", {"data": evil_b64()}]]),
            ("a chunk alone, then a second install",
             [["talvo_update_chunk", {"data": evil_b64()}],
              ["talvo_update_install", {}]]),
            ("begin with another name",
             [["talvo_update_begin", {"filename": "other.deb", "total": 0}]]),
        ]
        for what, again in cases:
            with self.subTest(what):
                self.session.reset()
                self.serve_deb("const AGAIN = " + json.dumps(again) + ";\n" + AFTER_INSTALL_SCRIPT)
                app = self.launch(env=self.opener_env(0.3))
                done = self.wait_report(lambda r: r["kind"] == "done", timeout=60)
                self.assertEqual(done["staged"], [{"ok": True, "value": path}, {"ok": True, "value": len(DEB)}])
                self.assertEqual(done["install"], {"ok": True, "value": path}, app.stderr)
                self.assertEqual(self.read_opened(), DEB, done["again"])
                self.assertEqual(done["again"], [{"ok": False, "error": ALREADY}] * len(again))
                with open(self.opened + ".path") as f:
                    self.assertEqual(f.read(), path)
                self.assertEqual(app.wait(timeout=15), 0, app.stderr)
                with open(path, "rb") as f:
                    self.assertEqual(f.read(), DEB)
                self.assertEqual(os.stat(path).st_mode & 0o222, 0, "the opened file is still writable")
                self.assertFalse(os.path.exists(os.path.join(self.session.tmp, "talvo-update", "other.deb")))

    def as_other_user(self, script):
        subprocess.run(["setpriv", f"--reuid={OTHER_UID}", f"--regid={OTHER_UID}", "--clear-groups",
                        "/bin/sh", "-ec", script], check=True, timeout=20)

    def test_another_user_cannot_swap_the_staging_directory(self):
        if not other_uid_mapped():
            self.skipTest(f"uid {OTHER_UID} does not exist in these namespaces (run the e2e tests as root)")
        # TMPDIR in a directory everybody may write to, without the sticky bit; the directories
        # above it only let the other user pass through.
        shared = os.path.join(self.session.dir, "shared")
        os.mkdir(shared)
        os.chmod(shared, 0o777)
        for d in (os.environ["TALVO_E2E_DIR"], self.session.dir):
            os.chmod(d, 0o755)
        staging = os.path.join(shared, "talvo-update")
        go = {"now": False}
        self.serve_deb(PAUSED_SCRIPT, {"/go": lambda _req: e2e.Response(b"go" if go["now"] else b"wait",
                                                                        "text/plain")})
        env = self.opener_env(1.5)
        env["TMPDIR"] = shared
        app = self.launch(env=env)
        begun = self.wait_report(lambda r: r["kind"] == "begun", timeout=60)["begun"]
        if begun["ok"]:
            # What the other user does after begin: our directory aside, theirs in its place.
            self.as_other_user(f"cd '{shared}'; mv talvo-update aside; mkdir -m 777 talvo-update; "
                               f": > talvo-update/t.deb; chmod 666 talvo-update/t.deb")
            go["now"] = True
            done = self.wait_report(lambda r: r["kind"] == "done", timeout=30)
            if done["install"]["ok"]:
                # ...and once the shell has checked it, they change the file it is opening.
                self.as_other_user(f"printf '{EVIL.decode()}' > '{staging}/t.deb'")
                self.assertEqual(self.read_opened(), DEB, "the opener read the other user's bytes")
        self.assertEqual(begun, {"ok": False, "error": f"staging directory is not private: {staging}"})
        self.assertFalse(os.path.exists(staging))
        time.sleep(2)
        self.assertTrue(app.alive(), "the shell ended after a refused begin")
        self.assertFalse(os.path.exists(self.opened))
        app.window().close()
        self.assertEqual(app.wait(), 0, app.stderr)


if __name__ == "__main__":
    e2e.main(as_root=True)  # to act as the other user
