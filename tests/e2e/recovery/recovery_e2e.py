"""What the recovery tests share: the panel page, reading what the window shows through WebKit's
remote inspector (our error page brings no script that could report), the web process of a
run, and the texts our page is known by."""

import html
import os
import re
import signal
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "harness"))
sys.path.insert(0, os.path.join(HERE, "..", "commands"))
import talvo_e2e as e2e  # noqa: E402
from inspector import Inspector  # noqa: E402

PANEL_PATH = "/app/water"
PANEL = "https://app.talvo.test/app/water?standalone=1"

# Each load reports once, with a number of its own, so a reload shows as a new report.
PANEL_PAGE = e2e.page(
    'e2eReport({kind: "panel", href: location.href, load: performance.timeOrigin});')

class PersianDesktop(e2e.TestCase):
    """The program as the panel's users run it, in a Persian locale: our page speaks Persian
    first (tests/e2e/desktop/test_language.py has it in an English one)."""

    def launch(self, program=None, env=None, *args, **kwargs):
        return super().launch(program, {"LANG": "fa_IR.UTF-8", **(env or {})}, *args, **kwargs)


# The first words of our page's title, Persian then English, by what went wrong.
TITLES = {
    "resolver": "سرور پیدا نشد — Server not found",
    "connection": "اتصال به سرور برقرار نشد — Cannot connect to the server",
    "tls": "اتصال امن برقرار نشد — The connection is not secure",
    "unavailable": "سرور موقتاً در دسترس نیست — The server is unavailable for now",
    "crashed": "صفحه از کار افتاد — The page stopped working",
    "crashed_form": "صفحه ناگهان بسته شد — The page closed unexpectedly",
}

# What the page shows, read from its document.
READ_PAGE = ("({title: document.title, href: location.href,"
             " lang: document.documentElement.lang, dir: document.documentElement.dir,"
             " sections: [...document.querySelectorAll('section')].map("
             "   (s) => ({lang: s.lang, dir: s.dir, text: s.innerText})),"
             " url: (document.querySelector('.url') || {}).textContent,"
             " retry: (document.querySelector('button') || {}).textContent,"
             " focused: document.activeElement && document.activeElement.id,"
             " scripts: document.scripts.length, body: document.body.innerText})")


def targets(app):
    """(title, url, socket path) of each inspectable web view of the run."""
    text = app.inspector_listing()
    if text is None:
        return []
    found = re.findall(r'<div class="targetname">(.*?)</div><div class="targeturl">(.*?)</div>'
                       r".*?(/socket/[0-9/]+/WebPage)", text)
    return [(html.unescape(t), html.unescape(u), p) for t, u, p in found]


def wait_title(app, title, timeout=30):
    """Waits until the window's page has this title; its socket path."""
    found = e2e.until(lambda: next((p for t, _, p in targets(app) if t == title), None),
                      timeout, f"a page titled {title!r}; pages: {targets(app)}")
    return found


def read_page(app, title, timeout=30):
    """What the page titled `title` holds, once the window shows it."""
    path = wait_title(app, title, timeout)
    with Inspector(app.inspector_port, path=path) as page:
        return page.evaluate(READ_PAGE)


def web_processes(app):
    """The pids of the run's web content processes (not its network process)."""
    family = {app.pid}
    grew = True
    table = e2e.processes()
    living = {pid for pid, state, _ in table if state != "Z"}
    while grew:
        grew = False
        for pid, _, ppid in table:
            if ppid in family and pid not in family:
                family.add(pid)
                grew = True
    return [pid for pid in (family & living) - {app.pid}
            if (e2e.command_name(pid) or "").startswith(e2e.WEB_PROCESS)]


def kill_web_process(app):
    """Kills the run's web process as a crash would end it; its pid."""
    pids = e2e.until(lambda: web_processes(app), 20, "a web process of the program")
    if len(pids) != 1:
        raise e2e.HarnessError(f"expected one web process, found {pids}")
    os.kill(pids[0], signal.SIGKILL)
    e2e.until(lambda: pids[0] not in web_processes(app), 10, "the web process to end")
    return pids[0]


def panel_requests(session):
    return session.server.requested(lambda q: q.path == PANEL_PATH)
