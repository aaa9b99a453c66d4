#!/usr/bin/env python3
"""The program as the package installs it: it starts, shows its window with the class that the
desktop entry names, is announced to screen readers by the entry's name, loads the panel from its
built-in URL and reports the identity the package is named by.

The program run is the one unpacked from the .deb (--binary), and the desktop entry is read
from the same unpacking; TALVO_PACKAGE_PANEL_URL is the panel URL that build was made with.
"""

import configparser
import json
import os
import shutil
import subprocess
import sys
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e", "harness"))
import talvo_e2e as e2e  # noqa: E402

sys.path.insert(0, os.path.join(HERE, "..", "e2e", "recovery"))
from recovery_e2e import targets  # noqa: E402

APP_ID = "io.talvo.desktop.water"
TITLE = "\u0622\u0628 \u0648 \u0646\u0645\u06a9\u200c\u0632\u062f\u0627\u06cc\u06cc"
PAGE = """<!doctype html><html><head><meta charset="utf-8">
<script src="/__harness.js"></script></head><body><script>
(async () => {
  const shell = window.__TALVO_SHELL__;
  const answers = {};
  for (const name of ["app.name", "app.version", "app.identifier"]) {
    try { answers[name] = await shell.invoke(name, {}); }
    catch (e) { answers[name] = "failed: " + String(e); }
  }
  await e2eReport({kind: "identity", href: location.href, answers});
})();
</script></body></html>"""


# What a screen reader reads: the name of each application on the accessibility bus, by process.
ATSPI_QUERY = r"""
import gi
gi.require_version("Atspi", "2.0")
from gi.repository import Atspi
desktop = Atspi.get_desktop(0)
for i in range(desktop.get_child_count()):
    app = desktop.get_child_at_index(i)
    print(f"{app.get_process_id()}\t{app.get_name()}")
"""
SYSTEM_PYTHON = "/usr/bin/python3"


def atspi_missing():
    """Why the accessibility bus cannot be asked here, or None."""
    if shutil.which("dbus-daemon") is None:
        return "dbus-daemon is not installed"
    if not os.path.exists("/usr/libexec/at-spi-bus-launcher"):
        return "at-spi2-core is not installed"
    probe = subprocess.run([SYSTEM_PYTHON, "-c", "import gi; gi.require_version('Atspi', '2.0')"],
                           capture_output=True, text=True)
    if probe.returncode != 0:
        return "python3-gi with gir1.2-atspi-2.0 is not installed"
    return None


def unpacked_root():
    # --binary is <root>/usr/bin/talvo-water.
    return os.path.dirname(os.path.dirname(os.path.dirname(e2e.binary())))


def desktop_entry():
    parser = configparser.ConfigParser(interpolation=None)
    parser.optionxform = str
    path = os.path.join(unpacked_root(), "usr", "share", "applications", APP_ID + ".desktop")
    if not parser.read(path, encoding="utf-8"):
        raise AssertionError(f"no desktop entry at {path}")
    return parser["Desktop Entry"]


def package_version():
    with open(os.path.join(unpacked_root(), "usr", "share", "metainfo",
                           APP_ID + ".metainfo.xml"), encoding="utf-8") as f:
        text = f.read()
    marker = '<release version="'
    start = text.index(marker) + len(marker)
    return text[start:text.index('"', start)]


class PackagedProgram(e2e.TestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.panel = urllib.parse.urlsplit(os.environ.get("TALVO_PACKAGE_PANEL_URL", ""))
        if cls.panel.scheme in ("http", "https") and cls.panel.hostname:
            cls.session.add_hosts(cls.panel.hostname)
            if cls.panel.port not in (None, 80, 443):
                cls.session.server.listen(cls.panel.port, tls=cls.panel.scheme == "https")

    def serve_panel(self):
        if not self.panel.hostname:
            self.skipTest(f"the build's panel URL {self.panel.geturl()!r} has no host to serve")
        self.serve(self.panel.hostname, {self.panel.path or "/": PAGE})

    def test_window_class_matches_the_desktop_entry(self):
        entry = desktop_entry()
        app = self.launch()
        win = app.window()
        self.assertEqual(win.title(), TITLE)
        # WM_CLASS is (instance, class); the instance is the identifier, which names the desktop
        # entry and is its StartupWMClass, so docks group the window with the launcher.
        self.assertEqual(entry["StartupWMClass"], "io.talvo.desktop.water")
        self.assertEqual(win.wm_class(), ("io.talvo.desktop.water", "Io.talvo.desktop.water"))
        self.assertEqual(win.pid(), app.pid)
        win.close()
        self.assertEqual(app.wait(), 0, app.stderr)

    def test_screen_readers_name_it_as_the_desktop_entry_does(self):
        missing = atspi_missing()
        if missing:
            self.skipTest(missing)
        # The test's own session bus (the harness's), from which GTK's accessibility bridge
        # starts the accessibility bus and its registry, as on a desktop.
        app = self.launch()
        app.window()
        env = {k: v for k, v in self.session.env().items() if k != "DISPLAY"}

        def names():
            # The accessibility bus starts on demand and can be slow to answer on a loaded
            # machine: a query that times out is asked again.
            try:
                proc = subprocess.run([SYSTEM_PYTHON, "-c", ATSPI_QUERY], capture_output=True,
                                      text=True, env=env, timeout=30)
            except subprocess.TimeoutExpired:
                return None
            found = dict(line.split("\t", 1) for line in proc.stdout.splitlines() if "\t" in line)
            return found.get(str(app.pid))

        # Not the identifier, which names the program's class and files.
        self.assertEqual(e2e.until(names, 120, "the program on the accessibility bus"),
                         desktop_entry()["Name"])
        app.kill()

    def test_panel_loads_and_reports_the_packaged_identity(self):
        self.serve_panel()
        app = self.launch()
        report = self.wait_report(lambda r: r["kind"] == "identity")
        self.assertEqual(report["href"], self.panel.geturl())
        entry = desktop_entry()
        self.assertEqual(report["answers"], {
            "app.name": entry["Name"],
            "app.version": package_version(),
            "app.identifier": APP_ID,
        }, json.dumps(report))
        self.assertTrue(app.alive(), app.stderr)
        app.kill()

    def test_it_finds_its_own_catalogue_in_a_persian_locale(self):
        # Our page for a panel that cannot be had, in Persian first: the words come from the
        # catalogue the package installed beside the program.
        self.session.server.close(443)
        self.addCleanup(lambda: (self.session.server.close(443),
                                 self.session.server.listen(443, tls=True)))
        app = self.launch(env={"LANG": "fa_IR.UTF-8"}, inspect=True)
        titles = {"سرور پیدا نشد "
                  "— Server not found",
                  "اتصال به سرور "
                  "برقرار نشد "
                  "— Cannot connect to the server"}
        e2e.until(lambda: titles & {t for t, _, _ in targets(app)} or None, 30,
                  f"our page in Persian; pages: {targets(app)}")
        app.kill()


if __name__ == "__main__":
    e2e.main()
