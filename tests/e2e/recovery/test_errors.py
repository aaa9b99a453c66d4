#!/usr/bin/env python3
"""Failed loads of the panel: our page in the window's language, tried again with back-off and at
once when the network comes back, back to the panel by itself; TLS failures never bypassed;
failures that are not the network's left alone; the local origin out of remote pages' reach; a
bar while a slow first load comes."""

import os
import subprocess
import sys
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from recovery_e2e import (PANEL, PANEL_PAGE, PANEL_PATH, TITLES, Inspector, PersianDesktop,  # noqa: E402
                          e2e, panel_requests, read_page, targets, wait_title)

HOST = "app.talvo.test"


class Errors(PersianDesktop):
    def setUp(self):
        super().setUp()
        # Whatever a test did to the server's port 443, the next one finds the trusted one.
        self.addCleanup(self.reopen_443)

    def reopen_443(self):
        self.session.server.close(443)
        self.session.server.listen(443, tls=True)

    def test_a_server_that_is_down_shows_our_page_until_it_comes_up(self):
        self.session.server.close(443)
        app = self.launch(inspect=True)
        shown = read_page(app, TITLES["connection"])
        self.assertEqual(shown["href"], PANEL, "our page stands at the URL that failed")
        self.assertEqual((shown["lang"], shown["dir"]), ("fa", "rtl"))
        # Persian first, right to left; English after; what happened, in plain words.
        self.assertEqual([(s["lang"], s["dir"]) for s in shown["sections"]],
                         [("fa", "rtl"), ("en", "ltr")])
        self.assertIn("شاید سرور خاموش باشد", shown["sections"][0]["text"])
        self.assertIn("The server may be down", shown["sections"][1]["text"])
        self.assertIn("tries again by itself", shown["sections"][1]["text"])
        self.assertEqual(shown["url"], PANEL)
        self.assertEqual(shown["retry"], "تلاش دوباره · Retry")
        self.assertEqual(shown["focused"], "retry")

        self.serve(HOST, {PANEL_PATH: PANEL_PAGE})
        self.session.server.listen(443, tls=True)
        report = self.wait_report(lambda r: r["kind"] == "panel", timeout=30)
        self.assertEqual(report["href"], PANEL)
        self.assertTrue(app.alive(), app.stderr)

    def test_a_name_that_does_not_resolve_shows_our_page_until_it_does(self):
        with open(self.session.hosts_file) as f:
            hosts = f.read()
        self.addCleanup(self.write_hosts, hosts)
        self.write_hosts("".join(line for line in hosts.splitlines(keepends=True)
                                 if not line.rstrip().endswith(" " + HOST)))
        self.serve(HOST, {PANEL_PATH: PANEL_PAGE})
        app = self.launch(inspect=True)
        shown = read_page(app, TITLES["resolver"])
        self.assertEqual(shown["href"], PANEL)
        # The name that failed, kept whole in its own direction.
        self.assertIn(f"The name \u2068{HOST}\u2069 could not be found",
                      shown["sections"][1]["text"])
        self.write_hosts(hosts)
        report = self.wait_report(lambda r: r["kind"] == "panel", timeout=30)
        self.assertEqual(report["href"], PANEL)

    def write_hosts(self, text):
        # In place: /etc/hosts is this file, bound over it.
        with open(self.session.hosts_file, "w") as f:
            f.write(text)

    def test_gateway_answers_show_our_page_and_the_panel_after(self):
        for status in (502, 503, 504):
            with self.subTest(status=status):
                self.session.reset()
                answers = iter([status, status])

                def panel(_request):
                    code = next(answers, 200)
                    if code != 200:
                        return e2e.Response(b"<title>gateway</title>the gateway's own words",
                                            status=code)
                    return PANEL_PAGE

                self.serve(HOST, {PANEL_PATH: panel})
                app = self.launch(inspect=True)
                shown = read_page(app, TITLES["unavailable"], timeout=20)
                self.assertNotIn("gateway's own words", shown["body"])
                persian_digits = "".join(chr(0x6F0 + int(d)) for d in str(status))
                self.assertIn(f"(خطای {persian_digits})", shown["sections"][0]["text"])
                self.assertIn(f"(HTTP {status})", shown["sections"][1]["text"])
                report = self.wait_report(lambda r: r["kind"] == "panel", timeout=20)
                self.assertEqual(report["href"], PANEL)
                self.assertEqual(len(panel_requests(self.session)), 3)
                # The log says what failed, each try and the end, without the URL's query.
                logged = "https://app.talvo.test/app/water"
                e2e.until(lambda: "load recovered" in app.stderr, 10, "the recovery logged")
                for line in (f"load failed: {logged}: server unavailable (HTTP {status}), "
                             "trying again in 1 s",
                             f"load failed: {logged}: server unavailable (HTTP {status}), "
                             "trying again in 2 s",
                             f"trying the load again (try 1): {logged}",
                             f"trying the load again (try 2): {logged}",
                             f"load recovered after 2 tries: {logged}"):
                    self.assertIn(line, app.stderr)
                self.assertNotIn("standalone", app.stderr)
                app.kill()

    def test_a_persian_address_is_shown_as_it_reads_and_tried_as_it_is(self):
        path = urllib.parse.quote("/app/\u06af\u0632\u0627\u0631\u0634\u200c\u0647\u0627")
        month = urllib.parse.quote("\u0645\u0627\u0647")
        address = f"https://{HOST}{path}?{month}=1%2F2"
        answers = iter([502, 502])

        def report(_request):
            if next(answers, 200) != 200:
                return e2e.Response(b"bad gateway", status=502)
            return PANEL_PAGE

        self.serve(HOST, {PANEL_PATH: e2e.page(f"location.href = {address!r};"), path: report})
        app = self.launch(inspect=True)
        shown = read_page(app, TITLES["unavailable"], timeout=20)
        # In its letters, with the non-joiner of the word; the encoded slash stays one.
        self.assertEqual(shown["url"], f"https://{HOST}/app/\u06af\u0632\u0627\u0631\u0634"
                         "\u200c\u0647\u0627?\u0645\u0627\u0647=1%2F2")
        # The page stands at the address that failed, tried again byte for byte; the log has
        # its encoded form.
        self.assertEqual(shown["href"], address)
        report = self.wait_report(lambda r: r["kind"] == "panel", timeout=20)
        self.assertEqual(report["href"], address)
        self.assertIn(f"load recovered after 2 tries: https://{HOST}{path}\n", app.stderr)
        app.kill()

    def test_tries_wait_longer_each_time_and_not_once_the_network_is_back(self):
        # 503 on every try, so that each try comes to the server, which notes when.
        healthy = threading.Event()
        arrivals = []

        def panel(_request):
            arrivals.append(time.monotonic())
            return PANEL_PAGE if healthy.is_set() else e2e.Response(b"busy", status=503)

        self.serve(HOST, {PANEL_PATH: panel})
        app = self.launch()
        e2e.until(lambda: len(arrivals) >= 5, 40, "five tries")
        gaps = [b - a for a, b in zip(arrivals, arrivals[1:])]
        for expected, gap in zip([1, 2, 4, 8], gaps):
            self.assertGreaterEqual(gap, expected * 0.9, gaps)
            self.assertLess(gap, expected + 2.5, gaps)

        # The next try is 16 s away; a network that comes back is tried at once. The private
        # network has no default route until now, so the desktop's network monitor (netlink)
        # sees the network come up.
        healthy.set()
        back = time.monotonic()
        subprocess.run(["ip", "route", "add", "default", "dev", "lo"], check=True)
        self.addCleanup(subprocess.run, ["ip", "route", "del", "default", "dev", "lo"])
        self.wait_report(lambda r: r["kind"] == "panel", timeout=10)
        self.assertLess(arrivals[5] - back, 5, gaps)
        self.assertTrue(app.alive(), app.stderr)

    def test_route_churn_while_the_network_stays_up_does_not_hurry_the_tries(self):
        # VPNs, containers and roaming change routes by the hundred while the network stays up:
        # each change once set the back-off back and tried at once.
        arrivals = []

        def panel(_request):
            arrivals.append(time.monotonic())
            return e2e.Response(b"busy", status=503)

        self.serve(HOST, {PANEL_PATH: panel})
        subprocess.run(["ip", "route", "add", "default", "dev", "lo"], check=True)
        self.addCleanup(subprocess.run, ["ip", "route", "del", "default", "dev", "lo"])
        app = self.launch()
        # The first load and the tries after 1, 2 and 4 s; the next is 8 s away.
        e2e.until(lambda: len(arrivals) >= 4, 40, "four requests")
        fourth = arrivals[3]
        # 300 route changes over about 3 s, the network up all along.
        batch = subprocess.Popen(["ip", "-force", "-batch", "-"], stdin=subprocess.PIPE, text=True)
        for round_ in range(30):
            routes = [f"10.77.{round_}.{n * 16}/28" for n in range(5)]
            batch.stdin.write("".join(f"route add {r} dev lo\n" for r in routes) +
                              "".join(f"route del {r} dev lo\n" for r in routes))
            batch.stdin.flush()
            time.sleep(0.1)
        batch.stdin.close()
        self.assertEqual(batch.wait(), 0)
        churned = time.monotonic()
        self.assertLess(churned - fourth, 7, "the churn outlasted the back-off's wait")
        during = [t for t in arrivals if fourth < t <= churned]
        self.assertEqual(during, [], f"{len(during)} requests during the churn")
        # The back-off still holds: the next try comes about 8 s after the fourth.
        e2e.until(lambda: len(arrivals) >= 5, 20, "the next try")
        self.assertGreaterEqual(arrivals[4] - fourth, 8 * 0.9)
        self.assertTrue(app.alive(), app.stderr)

    def test_a_form_that_fails_is_never_sent_again_by_itself(self):
        # A POST that fails is not tried again: once a GET of its action followed at +1, +2,
        # +4 s, dropping the form and showing the action's page as if it had gone through.
        page = e2e.page("""
addEventListener("pageshow", (e) => e2eReport({kind: "shown", persisted: e.persisted}));
if (!sessionStorage.getItem("sent")) {
  sessionStorage.setItem("sent", "1");
  await sleep(300);
  document.forms[0].submit();
}
""").replace("<body>", "<body><form method=post action='%s'><input name=reading value=42></form>")
        cases = [
            ("answered 504", "/submit?token=secret", TITLES["unavailable"],
             "https://app.talvo.test/submit: server unavailable (HTTP 504)"),
            ("a name that does not resolve", "https://gone.talvo.test/submit?token=secret",
             TITLES["resolver"], "https://gone.talvo.test/submit: name not resolved"),
        ]
        for name, action, title, logged in cases:
            with self.subTest(name):
                self.session.reset()
                self.serve(HOST, {PANEL_PATH: page % action,
                                  "/submit": e2e.Response(b"gateway", status=504)})
                app = self.launch(inspect=True)
                shown = read_page(app, title)
                self.assertIn("فرم دوباره فرستاده نشد", shown["sections"][0]["text"])
                self.assertIn("The form was not sent again", shown["sections"][1]["text"])
                self.assertNotIn("tries again by itself", shown["body"])
                self.assertEqual(shown["retry"], "بازگشت · Go back")
                self.assertEqual(shown["focused"], "back")
                # Past the first two waits of the back-off: nothing was sent again.
                time.sleep(3.5)
                submits = self.session.server.requested(lambda q: q.path == "/submit")
                self.assertEqual([q.method for q in submits],
                                 ["POST"] if name == "answered 504" else [])
                with Inspector(app.inspector_port, path=wait_title(app, title)) as inspector:
                    inspector.evaluate("document.getElementById('back').click(), true")
                e2e.until(lambda: len([r for r in self.session.server.report_bodies()
                                       if r.get("kind") == "shown"]) >= 2, 20, "the form again")
                self.assertEqual(len(self.session.server.requested(
                    lambda q: q.path == "/submit")), len(submits))
                self.assertIn(f"load failed: {logged}", app.stderr)
                self.assertIn("not a GET, so not sent again", app.stderr)
                self.assertIn("left the error page for https://app.talvo.test/app/water", app.stderr)
                self.assertNotIn("secret", app.stderr)
                self.assertNotIn("trying the load again", app.stderr)
                app.kill()

    def test_a_self_signed_certificate_is_never_accepted(self):
        self.session.server.close(443)
        leaf = e2e.certs.make_self_signed([HOST], self.session.dir)
        self.session.server.listen(443, tls=True, leaf=leaf)
        self.serve(HOST, {PANEL_PATH: PANEL_PAGE})
        app = self.launch(inspect=True)
        shown = read_page(app, TITLES["tls"])
        self.assertEqual(shown["href"], PANEL)
        self.assertIn("certificate was not accepted", shown["sections"][1]["text"])
        # Tried again (a new handshake each time), and refused each time: no request ever
        # reaches the server behind the certificate.
        time.sleep(4)
        self.assertEqual(panel_requests(self.session), [])
        self.assertEqual([t for t, _, _ in targets(app)], [TITLES["tls"]])
        # With a certificate the system trusts, the window comes back by itself.
        self.reopen_443()
        self.wait_report(lambda r: r["kind"] == "panel", timeout=30)

    def test_a_download_is_not_tried_again(self):
        # Opening a download ends the page's load with the engine's policy failure; trying
        # that again would fetch the file again.
        self.serve(HOST, {
            PANEL_PATH: e2e.page('e2eReport({kind: "panel", load: performance.timeOrigin});'
                                 'await sleep(300); location.href = "/report.bin";'),
            "/report.bin": e2e.Response(b"\0" * 1000, "application/octet-stream",
                                        headers={"Content-Disposition":
                                                 'attachment; filename="report.bin"'}),
        })
        app = self.launch(inspect=True)
        self.wait_report(lambda r: r["kind"] == "panel")
        self.session.server.wait_request(lambda q: q.path == "/report.bin", 10)
        time.sleep(4)
        self.assertEqual(len(self.session.server.requested(lambda q: q.path == "/report.bin")), 1)
        self.assertEqual(len(panel_requests(self.session)), 1)
        self.assertNotIn(True, [t in TITLES.values() for t, _, _ in targets(app)])


if __name__ == "__main__":
    e2e.main(as_root=True)  # to give the network a default route and take it away
