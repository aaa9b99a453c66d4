"""What the demo serves: the panel page, the demo installer and its signature.

Shared by the demo command and its tests, so that both serve exactly the same thing. Pages are
in the form the e2e harness's server takes (tests/e2e/harness/e2e_server.py).
"""

import os
import subprocess
import sys
import tempfile
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.abspath(os.path.join(HERE, "..", ".."))
HARNESS_DIR = os.path.join(SOURCE_DIR, "tests", "e2e", "harness")
sys.path.insert(0, HARNESS_DIR)
import talvo_e2e as e2e  # noqa: E402

DOMAIN = "talvo.demo"
HOST = "app." + DOMAIN
PANEL_PATH = "/app/water"
INSTALLER_NAME = "TalvoDemo.AppImage"
INSTALLER_PATH = "/dl/" + INSTALLER_NAME
SITE_DIR = os.path.join(HERE, "site")
# Padding after the installer script's exit: a little over 1 MiB, so that the page sends it in
# five pieces of 256 KiB and the progress bar has something to show.
PADDING_BYTES = 1100 * 1024

# The sample texts of the page, by language (the page's SAMPLES).
SAMPLES = {
    "fa-IR": "سلام! این صدا از موتور گفتار میز کار شما می‌آید.",
    "en-US": "Hello! This voice comes from the speech engine of your desktop.",
}


def installer_bytes():
    with open(os.path.join(HERE, "installer.sh"), "rb") as f:
        script = f.read()
    line = b"#" * 79 + b"\n"
    return script + line * (PADDING_BYTES // len(line))


def sign(content, secret_key):
    """The text of a minisign signature of `content` made with `secret_key` (no password), with
    the trusted comment minisign writes itself: the shell needs the signing time that begins it."""
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, INSTALLER_NAME)
        with open(path, "wb") as f:
            f.write(content)
        proc = subprocess.run(["minisign", "-S", "-q", "-s", secret_key, "-m", path],
                              stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
        if proc.returncode != 0:
            raise RuntimeError(f"minisign could not sign the demo installer: {proc.stderr.strip()}")
        with open(path + ".minisig", encoding="utf-8") as f:
            return f.read()


def _site_file(name, content_type):
    # Read on every request, so that an edit to the page shows on reload.
    def page(_request):
        with open(os.path.join(SITE_DIR, name), "rb") as f:
            return e2e.Response(f.read(), content_type)
    return page


def pages(installer, signature, autorun=None, report=None):
    """{path: page} for the panel host.

    With `autorun` (e.g. "speak,update") and/or `report` (a same-origin path such as
    "/__report"), the panel URL the shell asks for is redirected to the same URL with those
    query members added, which the page reads."""
    index = _site_file("index.html", "text/html; charset=utf-8")
    extra = {k: v for k, v in (("autorun", autorun), ("report", report)) if v}

    def panel(request):
        have = urllib.parse.parse_qs(request.query)
        if extra and not all(k in have for k in extra):
            query = "&".join(q for q in (request.query, urllib.parse.urlencode(extra)) if q)
            return e2e.Response(b"", status=302, headers={"Location": f"{PANEL_PATH}?{query}"})
        return index(request)

    return {
        PANEL_PATH: panel,
        "/app/panel.js": _site_file("panel.js", "text/javascript; charset=utf-8"),
        "/app/panel.css": _site_file("panel.css", "text/css; charset=utf-8"),
        INSTALLER_PATH: e2e.Response(installer, "application/octet-stream"),
        INSTALLER_PATH + ".minisig": e2e.Response(signature.encode("utf-8"), "text/plain"),
    }
