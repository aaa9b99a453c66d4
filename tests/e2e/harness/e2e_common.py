"""What every part of the e2e harness shares: the paths, the error a failed wait raises, polling,
helper tools and processes. Imports nothing of the harness, so each part can take it."""

import os
import subprocess
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.abspath(os.path.join(HERE, "..", "..", ".."))
FAKES_DIR = os.path.join(HERE, "fakes")
SKIP = 77
TOOL_TIMEOUT = 15  # seconds for any one helper tool (xprop, xdotool, ...)


class HarnessError(AssertionError):
    """Something the test waited for did not happen in time, or a tool failed."""


def until(check, timeout, what, interval=0.05):
    """Polls check() until it returns something truthy; returns that, or fails after timeout."""
    deadline = time.monotonic() + timeout
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise HarnessError(f"timed out after {timeout:g} s waiting for {what}")
        time.sleep(interval)


def processes():
    """(pid, state, parent pid) of every process this namespace sees, from /proc/<pid>/stat."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue  # ended meanwhile
        # The command name, in parentheses, may hold spaces and parentheses itself.
        fields = stat[stat.rfind(")") + 2:].split()
        if len(fields) > 1:
            found.append((int(entry), fields[0], int(fields[1])))
    return found


def end_process(proc, grace=5):
    """Asks a helper process (display server, window manager) to end; kills it after `grace`
    seconds. Nothing to do when there is none or it has ended."""
    if proc is None or proc.poll() is not None:
        return
    proc.terminate()
    try:
        proc.wait(grace)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def tool(*cmd, env=None, check=True, timeout=TOOL_TIMEOUT, cwd=None):
    """Runs a helper tool and returns its standard output as text."""
    try:
        proc = subprocess.run(cmd, capture_output=True, env=env, timeout=timeout, cwd=cwd)
    except subprocess.TimeoutExpired:
        raise HarnessError(f"{' '.join(cmd)} did not finish in {timeout} s") from None
    if check and proc.returncode != 0:
        raise HarnessError(f"{' '.join(cmd)} failed ({proc.returncode}): "
                           f"{proc.stderr.decode(errors='replace').strip()}")
    return proc.stdout.decode("utf-8", errors="replace")


def in_namespace():
    return os.environ.get("TALVO_E2E_NS") == "1"


def matches(predicate, value):
    """predicate(value), where a predicate that trips over the value's shape counts as false."""
    try:
        return predicate(value)
    except (KeyError, TypeError, IndexError, AttributeError):
        return False
