#!/usr/bin/env python3
"""Staging on the file systems a user really has: one too small for the installer, and a
temporary directory mounted noexec."""

import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from update_e2e import PANEL_HOST, PANEL_PATH, e2e, sign  # noqa: E402

IDENTIFIER = "io.talvo.desktop.water"

# An AppImage that is a shell script: it writes where it runs from and exits.
APPIMAGE = (b"#!/bin/sh\n"
            b"# " + b"p" * 3000 + b"\n"
            b"printf '%s|' \"$0\" > \"$TALVO_E2E_MARKER.tmp\"\n"
            b"mv \"$TALVO_E2E_MARKER.tmp\" \"$TALVO_E2E_MARKER\"\n")

# Runs CALLS in order, each a [name, args] pair; a chunk's args may be {"size": n}, sent as n
# bytes of base64 text ("AAAA…", zero bytes once decoded). Reports every answer.
CALLS_SCRIPT = """
const answers = [];
for (const [name, args] of CALLS) {
  if (name === "talvo_update_chunk" && args.size !== undefined) {
    answers.push(await call(name, {data: "A".repeat(args.size / 3 * 4)}));
  } else {
    answers.push(await call(name, args));
  }
}
await e2eReport({kind: "answers", answers});
"""

# Stages and installs one signed AppImage.
APPIMAGE_SCRIPT = """
const bytes = new Uint8Array(await (await fetch("/dl/Tool.AppImage", {cache: "no-store"})).arrayBuffer());
const signature = await (await fetch("/dl/Tool.AppImage.minisig", {cache: "no-store"})).text();
let text = "";
for (const b of bytes) text += String.fromCharCode(b);
const begun = await call("talvo_update_begin", {filename: "Tool.AppImage", total: bytes.length, signature});
const chunk = await call("talvo_update_chunk", {data: btoa(text)});
const install = await call("talvo_update_install", {});
await e2eReport({kind: "answers", answers: [begun, chunk, install]});
"""


def ok(value):
    return {"ok": True, "value": value}


def failed(error):
    return {"ok": False, "error": error}


class Disk(e2e.TestCase):
    def mount_tmpfs(self, name, options):
        """A small file system of its own at session/<name>, the test user's; unmounted after
        the test."""
        path = os.path.join(self.session.dir, name)
        os.makedirs(path, exist_ok=True)
        uid, gid = e2e.user_ids()
        subprocess.run(["mount", "-t", "tmpfs", "-o", f"{options},uid={uid},gid={gid}", "tmpfs", path],
                       check=True, timeout=20)
        self.addCleanup(subprocess.run, ["umount", "-l", path], timeout=20)
        return path

    def answers(self, app):
        report = self.wait_report(lambda r: r["kind"] == "answers", timeout=60)
        return report["answers"]

    def run_calls(self, calls, env):
        self.serve(PANEL_HOST, {PANEL_PATH: e2e.page("const CALLS = " + json.dumps(calls) + ";\n" + CALLS_SCRIPT)})
        app = self.launch(env=env)
        return app, self.answers(app)

    def test_a_full_disk_refuses_a_begin_and_leaves_no_partial_file(self):
        small = self.mount_tmpfs("small", "size=1m,mode=755")
        staging = os.path.join(small, "talvo-update")
        path = os.path.join(staging, "t.deb")
        piece = 3 * 65536
        app, answers = self.run_calls([
            ["talvo_update_begin", {"filename": "t.deb", "total": 4 << 20}],
            ["talvo_update_begin", {"filename": "t.deb", "total": 0}],
            *[["talvo_update_chunk", {"size": piece}]] * 8,
            ["talvo_update_begin", {"filename": "t.deb", "total": 4 << 20}],
            ["talvo_update_chunk", {"data": "QUJD"}],
            ["talvo_update_install", {}],
        ], {"TMPDIR": small})
        refusal = answers[0].get("error", "")
        self.assertTrue(refusal.startswith(f"not enough free space for the installer: {4 << 20} bytes announced, "),
                        answers[0])
        self.assertTrue(refusal.endswith(f" bytes free in {staging}"), refusal)
        self.assertEqual(answers[1], ok(path))
        # The pieces fill the disk; the one that does not fit fails and takes the file, and the
        # staging, with it: what comes after hears that nothing is being received.
        chunks = answers[2:10]
        full = next(i for i, a in enumerate(chunks) if not a["ok"])
        self.assertGreater(full, 0)
        self.assertEqual(chunks[:full], [ok(piece * (i + 1)) for i in range(full)])
        self.assertEqual(chunks[full], failed("No space left on device (os error 28)"))
        self.assertEqual(chunks[full + 1:], [failed("no download in progress")] * (7 - full))
        # A begin refused for room changes nothing, and brings back no staging either.
        self.assertFalse(answers[10]["ok"], answers[10])
        self.assertTrue(answers[10]["error"].startswith("not enough free space for the installer: "), answers[10])
        self.assertEqual(answers[11], failed("no download in progress"))
        self.assertEqual(answers[12], failed("no download in progress"))
        self.assertEqual(os.listdir(staging), [])
        # Nothing of ours holds the space either: the file system is empty again.
        st = os.statvfs(small)
        self.assertGreater(st.f_bavail * st.f_frsize, 900 * 1024)
        self.assertTrue(app.alive())
        app.window().close()
        self.assertEqual(app.wait(), 0, app.stderr)

    def serve_appimage(self):
        self.serve(PANEL_HOST, {PANEL_PATH: e2e.page(APPIMAGE_SCRIPT),
                                "/dl/Tool.AppImage": e2e.Response(APPIMAGE, "application/octet-stream"),
                                "/dl/Tool.AppImage.minisig": e2e.Response(sign(APPIMAGE).encode(), "text/plain")})

    def test_a_noexec_temporary_directory_stages_an_appimage_in_the_cache(self):
        tmp = self.mount_tmpfs("noexec-tmp", "size=4m,mode=755,noexec")
        cache = os.path.join(self.session.home, ".cache")
        path = os.path.join(cache, IDENTIFIER, "talvo-update", "Tool.AppImage")
        marker = os.path.join(self.session.dir, "appimage-marker")
        self.serve_appimage()
        app = self.launch(env={"TMPDIR": tmp, "TALVO_E2E_MARKER": marker})
        answers = self.answers(app)
        self.assertEqual(answers, [ok(path), ok(len(APPIMAGE)), ok(path)], app.stderr)
        self.assertEqual(app.wait(timeout=15), 0, app.stderr)
        e2e.until(lambda: os.path.exists(marker), 20, "the installer's marker")
        with open(marker) as f:
            self.assertEqual(f.read(), f"{path}|")
        self.assertEqual(os.stat(os.path.dirname(path)).st_mode & 0o7777, 0o700)
        self.assertEqual(os.stat(os.path.join(cache, IDENTIFIER)).st_mode & 0o022, 0)
        self.assertFalse(os.path.exists(os.path.join(tmp, "talvo-update", "Tool.AppImage")))

    def test_noexec_everywhere_refuses_what_would_be_run_and_stages_the_rest(self):
        tmp = self.mount_tmpfs("noexec-tmp", "size=4m,mode=755,noexec")
        cache = self.mount_tmpfs("noexec-cache", "size=4m,mode=700,noexec")
        staging = os.path.join(tmp, "talvo-update")
        why = (f"an installer that has to be run cannot be staged: {staging} and "
               f"{os.path.join(cache, IDENTIFIER, 'talvo-update')} are on file systems mounted noexec")
        app, answers = self.run_calls([
            ["talvo_update_begin", {"filename": "Tool.AppImage", "total": 10}],
            ["talvo_update_begin", {"filename": "Setup.exe", "total": 10}],
            ["talvo_update_begin", {"filename": "t.deb", "total": 10}],
        ], {"TMPDIR": tmp, "XDG_CACHE_HOME": cache})
        self.assertEqual(answers, [failed(why), failed(why), ok(os.path.join(staging, "t.deb"))])
        self.assertEqual(os.listdir(staging), ["t.deb"])
        time.sleep(1)
        self.assertTrue(app.alive())
        # The staged update was not installed: closing asks first, and the user closes anyway;
        # what was staged goes with the program.
        self.assertEqual(app.close_past_update_question(), 0, app.stderr)
        self.assertEqual(os.listdir(staging), [])


if __name__ == "__main__":
    e2e.main(as_root=True)  # to mount the small and the noexec file systems
