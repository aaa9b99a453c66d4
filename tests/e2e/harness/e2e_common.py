"""What every part of the e2e harness shares: the paths, the error a failed wait raises, polling,
helper tools and processes. Imports nothing of the harness, so each part can take it."""

import glob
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


def has_render_node():
    """Whether this machine has a GPU render node, the program's test for drawing with GL."""
    return bool(glob.glob("/dev/dri/renderD*"))


# A WebKit web process's name as the kernel keeps it (cut to 15 bytes).
WEB_PROCESS = "WebKitWebProces"


def command_name(pid):
    """The name of process `pid` (/proc/<pid>/comm), or None once it has ended."""
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return None


def thread_names(pid):
    """The names of the threads of process `pid`, or None once it has ended."""
    try:
        names = []
        for tid in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{tid}/comm") as f:
                names.append(f.read().strip())
        return names
    except OSError:
        return None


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


def user_command(cmd, **popen_kwargs):
    """cmd and Popen keyword arguments that start it as the test user (ns_run.py). Only a
    script run with --as-root needs it; as the user, or outside the test world, cmd is left as
    it is. The pid stays the command's own: the nested user namespace is made by unshare,
    which then execs cmd."""
    how = os.environ.get("TALVO_E2E_SWITCH")
    if os.geteuid() != 0 or how is None:
        return list(cmd), popen_kwargs
    uid, gid = os.environ["TALVO_E2E_UID"], os.environ["TALVO_E2E_GID"]
    if how == "setuid":
        return list(cmd), dict(popen_kwargs, user=int(uid), group=int(gid), extra_groups=[])
    return ["unshare", "--user", f"--map-user={uid}", f"--map-group={gid}", "--", *cmd], popen_kwargs


def user_popen(cmd, **popen_kwargs):
    """subprocess.Popen(cmd, ...) as the test user (see user_command)."""
    cmd, popen_kwargs = user_command(cmd, **popen_kwargs)
    return subprocess.Popen(cmd, **popen_kwargs)


def user_ids():
    """The test user's (uid, gid) as this process names them: for chown and mount options."""
    how = os.environ.get("TALVO_E2E_SWITCH")
    if os.geteuid() != 0 or how is None:
        return os.getuid(), os.getgid()
    if how == "setuid":
        return int(os.environ["TALVO_E2E_UID"]), int(os.environ["TALVO_E2E_GID"])
    return 0, 0  # the nested user namespace maps the user onto this namespace's root


def give_to_user(path):
    """Makes a file or directory the harness made as root the test user's."""
    if os.geteuid() == 0 and os.environ.get("TALVO_E2E_SWITCH"):
        os.chown(path, *user_ids())


def in_namespace():
    return os.environ.get("TALVO_E2E_NS") == "1"


def matches(predicate, value):
    """predicate(value), where a predicate that trips over the value's shape counts as false."""
    try:
        return predicate(value)
    except (KeyError, TypeError, IndexError, AttributeError):
        return False
