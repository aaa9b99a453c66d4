#!/usr/bin/env python3
"""What pages may ask of the desktop: the panel's own origins show desktop notifications (through
the notification service on the session bus, here a recording fake on a bus of the test's own)
and a click on one raises the window; every other origin, and every other permission, is
refused at once."""

import json
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "harness"))
sys.path.insert(0, os.path.join(HERE, "..", "commands"))
import talvo_e2e as e2e  # noqa: E402
from inspector import Inspector  # noqa: E402

import gi  # noqa: E402

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

PANEL_HOST = "app.talvo.test"
COVER = "position:fixed;inset:0;display:block;width:100%;height:100%;border:0"

# Reports what the page is told about notifications, then, on a click (a user gesture), what
# asking gets it, and shows one notification whose click it reports.
ASKER = e2e.page("""
const query = async (name) => {
  try { return (await navigator.permissions.query({name})).state; }
  catch (e) { return "error " + e.name; }
};
await e2eReport({where: location.href, permission: Notification.permission,
                 query: await query("notifications")});
document.body.innerHTML = "<button style='%s'>ask</button>";
document.querySelector("button").onclick = async () => {
  const asked = await Notification.requestPermission();
  const n = new Notification("Water level " + location.host, {body: "Tank 2 is low"});
  n.onclick = () => e2eReport({clicked: location.href});
  await e2eReport({asked: location.href, result: asked});
};
""" % COVER)


class Notifications:
    """The fake notification service on the test's session bus (one that starts no services of
    its own: the system's session configuration would start the accessibility bus, say, for the
    program's GTK)."""

    def __init__(self, session):
        bus = session.bus
        self.log = os.path.join(session.dir, f"notifications-{session.buses}.log")
        open(self.log, "w").close()
        e2e.give_to_user(self.log)
        self.service = e2e.user_popen(
            ["/usr/bin/python3", os.path.join(e2e.FAKES_DIR, "notification-service"), self.log],
            stdout=subprocess.PIPE, text=True, env=dict(os.environ, DBUS_SESSION_BUS_ADDRESS=bus.address))
        bus.companions.append(self.service)
        if self.service.stdout.readline().strip() != "ready":
            raise e2e.HarnessError("the fake notification service did not start")
        self.connection = Gio.DBusConnection.new_for_address_sync(
            bus.address,
            Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
            None, None)

    def notifications(self):
        with open(self.log, encoding="utf-8") as f:
            return [json.loads(line) for line in f if line.strip()]

    def click(self, nid):
        """Clicks a notification, as the desktop reports a user's click."""
        self.connection.call_sync("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                  "io.talvo.e2e.Fake", "Invoke", GLib.Variant("(us)", (nid, "default")),
                                  None, Gio.DBusCallFlags.NONE, 5000, None)

    def close(self):
        if not self.connection.is_closed():  # a reset within the test ended its bus already
            self.connection.close_sync(None)


class PermissionsTest(e2e.TestCase):
    bus_services = False

    def setUp(self):
        super().setUp()
        self.bus = Notifications(self.session)
        self.addCleanup(self.bus.close)

    def launch_with(self, panel_page, **pages):
        self.serve(PANEL_HOST, {"/app/water": panel_page})
        for url, page in pages.items():
            host, _, path = url.partition("/")
            self.serve(host, {"/" + path: page})
        return self.launch(e2e.flavour("talvo-water-test-nav"))

    def click(self, win):
        win.activate()
        x, y = (n // 2 for n in win.size())
        self.session.display.x("xdotool", "mousemove", "--window", str(win.id), str(x), str(y),
                               "click", "1")

    def active(self, win):
        out = self.session.display.x("xdotool", "getactivewindow", check=False).strip()
        return out == str(win.id)

    def test_the_panel_notifies_and_a_click_on_it_raises_the_window(self):
        app = self.launch_with(ASKER)
        win = app.window()
        report = self.wait_report(lambda r: "permission" in r)
        # Granted from the start, without asking.
        self.assertEqual((report["permission"], report["query"]), ("granted", "granted"))
        self.click(win)
        self.assertEqual(self.wait_report(lambda r: "asked" in r)["result"], "granted")
        shown = e2e.until(self.bus.notifications, 20, "a notification on the bus")
        self.assertEqual(len(shown), 1)
        self.assertEqual(shown[0]["summary"], f"Water level {PANEL_HOST}")
        self.assertIn("Tank 2 is low", shown[0]["body"])
        self.assertIn("default", shown[0]["actions"])

        self.session.display.x("xdotool", "windowminimize", "--sync", str(win.id))
        e2e.until(lambda: not win.exists(), 10, "the window to be minimised")
        self.bus.click(shown[0]["id"])
        e2e.until(lambda: win.exists() and self.active(win), 10, "the window to be raised")
        self.assertEqual(self.wait_report(lambda r: "clicked" in r)["clicked"],
                         f"https://{PANEL_HOST}/app/water?standalone=1")
        app.kill()

    def test_the_local_page_notifies(self):
        # The local page has no script of its own; WebKit's inspector runs one in its world.
        app = self.launch(e2e.flavour("talvo-water-test-url-empty"), inspect=True)
        app.window()
        app.wait_page_url(lambda u: u == "talvo://localhost/index.html")
        with Inspector(app.inspector_port) as page:
            self.assertEqual(page.evaluate("Notification.permission"), "granted")
            page.evaluate("new Notification('from the local page'); null")
        shown = e2e.until(self.bus.notifications, 20, "a notification on the bus")
        self.assertEqual(shown[0]["summary"], "from the local page")
        app.kill()

    def test_a_panel_subdomain_is_granted_when_it_asks(self):
        app = self.launch_with(e2e.page("location.href = 'https://other.talvo.test/ask';"),
                               **{"other.talvo.test/ask": ASKER})
        win = app.window()
        report = self.wait_report(lambda r: "permission" in r)
        self.assertEqual((report["permission"], report["query"]), ("default", "prompt"))
        self.click(win)
        self.assertEqual(self.wait_report(lambda r: "asked" in r)["result"], "granted")
        shown = e2e.until(self.bus.notifications, 20, "a notification on the bus")
        self.assertEqual(shown[0]["summary"], "Water level other.talvo.test")
        app.kill()

    def test_other_origins_are_refused_at_once(self):
        # (case, panel page, pages it reaches) for an asker that is not the panel's own.
        frame = "<iframe src='https://other.example/ask' style='%s'></iframe>" % COVER
        cases = [
            ("a foreign frame in the panel", e2e.page("").replace("<body>", "<body>" + frame),
             {"other.example/ask": ASKER}),
            ("an allowed page in the main frame",
             e2e.page("location.href = 'https://app.other.example/signin/ask';"),
             {"app.other.example/signin/ask": ASKER}),
        ]
        for name, panel, pages in cases:
            with self.subTest(name):
                self.setUp()
                app = self.launch_with(panel, **pages)
                win = app.window()
                report = self.wait_report(lambda r: "permission" in r)
                self.assertEqual(report["permission"], "default")
                if "frame" not in name:
                    # (Asked from a frame, the engine names the top document's origin: the
                    # query's answer there is the panel's.)
                    self.assertEqual(report["query"], "prompt", "refused, as the engine shows it")
                self.click(win)
                self.assertEqual(self.wait_report(lambda r: "asked" in r)["result"], "denied")
                time.sleep(1)
                self.assertEqual(self.bus.notifications(), [])
                app.kill()

    def test_every_other_permission_is_refused_at_once_even_to_the_panel(self):
        script = """
const query = async (name) => {
  try { return (await navigator.permissions.query({name})).state; }
  catch (e) { return "error " + e.name; }
};
const position = await new Promise((resolve) => navigator.geolocation.getCurrentPosition(
    () => resolve("position"), (e) => resolve(e.code), {timeout: 10000}));
await e2eReport({position, geolocation: await query("geolocation"),
                 camera: await query("camera"), microphone: await query("microphone")});
"""
        app = self.launch_with(e2e.page(script))
        started = time.monotonic()
        report = self.wait_report(lambda r: "position" in r)
        self.assertEqual(report["position"], 1, "geolocation: PERMISSION_DENIED")
        self.assertLess(time.monotonic() - started, 8, "refused at once, not timed out")
        # The engine shows a refused permission to the page as "prompt", never as "denied".
        for name in ("geolocation", "camera", "microphone"):
            self.assertIn(report[name], ("denied", "prompt"), name)
        app.kill()


if __name__ == "__main__":
    e2e.main()
