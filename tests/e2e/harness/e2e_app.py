"""The program under test: which binary and flavours a script was given, and one run of it."""

import html
import os
import re
import subprocess
import unittest
import urllib.request

from e2e_common import HarnessError, matches, until


def binary():
    path = os.environ.get("TALVO_E2E_BINARY")
    if not path:
        raise unittest.SkipTest("no program given (--binary or TALVO_E2E_BINARY)")
    return path


def flavour(name):
    """The path of a flavour of the program passed with --flavour NAME=PATH."""
    for item in os.environ.get("TALVO_E2E_FLAVOURS", "").split(os.pathsep):
        key, _, path = item.partition("=")
        if key == name:
            return path
    raise unittest.SkipTest(f"flavour {name} was not given to this test")



class App:
    """One run of the program."""

    def __init__(self, session, proc, logdir, inspector_port=None):
        self.session = session
        self.proc = proc
        self.pid = proc.pid
        self.logdir = logdir
        self.inspector_port = inspector_port

    def page_urls(self):
        """URLs of the program's web views, from WebKit's own remote-inspector target list
        (needs launch(inspect=True)); [] while it is not up yet."""
        if self.inspector_port is None:
            raise HarnessError("page_urls() needs launch(inspect=True)")
        text = self.inspector_listing()
        if text is None:
            return []
        return [html.unescape(u) for u in re.findall(r'<div class="targeturl">(.*?)</div>', text)]

    def inspector_listing(self):
        """The remote inspector's page listing the program's web views (needs
        launch(inspect=True)); None while it is not up yet."""
        if self.inspector_port is None:
            raise HarnessError("inspector_listing() needs launch(inspect=True)")
        opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
        try:
            with opener.open(f"http://127.0.0.1:{self.inspector_port}/", timeout=5) as resp:
                return resp.read().decode("utf-8", errors="replace")
        except OSError:
            return None

    def wait_page_url(self, predicate, timeout=30):
        """The first web view URL satisfying predicate, once one does."""
        return until(lambda: next((u for u in self.page_urls() if matches(predicate, u)), None),
                     timeout, "a web view at a matching URL")

    def _read(self, name):
        with open(os.path.join(self.logdir, name), "rb") as f:
            return f.read().decode("utf-8", errors="replace")

    @property
    def stderr(self):
        return self._read("stderr")

    @property
    def stdout(self):
        return self._read("stdout")

    def alive(self):
        return self.proc.poll() is None

    def wait(self, timeout=20):
        """The exit status; fails (and kills the program) when it does not end in time."""
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.kill()
            raise HarnessError(f"the program did not exit within {timeout} s") from None

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()

    def windows(self):
        return self.session.display.visible_windows(pid=self.pid)

    def close_past_update_question(self):
        """Closes the window while an update is staged and not installed: the shell asks first,
        and the user closes anyway. Answers the exit status."""
        win = self.window()
        win.close()
        question = until(lambda: next((w for w in self.windows() if w != win), None), 10,
                         "the question about the staged update")
        question.key("alt+a")
        return self.wait()

    def window(self, timeout=30):
        """The program's visible window with a title, once it is mapped."""
        def find():
            if self.proc.poll() is not None:
                raise HarnessError(f"the program exited ({self.proc.returncode}) before showing "
                                   f"a window; stderr: {self.stderr.strip()!r}")
            return next((w for w in self.windows() if w.title() is not None), None)
        return until(find, timeout, f"a window of pid {self.pid}")
