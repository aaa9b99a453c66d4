"""Shared body of the recording fakes: logs one JSON line per run, then acts the part.

Each line of $TALVO_FAKE_LOG: {"prog", "pid", "ppid", "args", "cwd", "sigpipe_ignored"}.
"""

import fcntl
import json
import os
import shutil
import sys
import time


def record(prog, args):
    log = os.environ.get("TALVO_FAKE_LOG")
    if not log:
        return
    sigign = int(os.environ.get("TALVO_FAKE_SIGIGN", "0"), 16)
    entry = {"prog": prog, "pid": int(os.environ.get("TALVO_FAKE_PID", os.getpid())),
             "ppid": os.getppid(), "args": args, "cwd": os.getcwd(),
             "sigpipe_ignored": bool(sigign & (1 << 12)),  # SIGPIPE is signal 13
             "tmpdir": os.environ.get("TMPDIR")}
    with open(log, "a", encoding="utf-8") as f:
        fcntl.flock(f, fcntl.LOCK_EX)
        f.write(json.dumps(entry) + "\n")


def status(name):
    try:
        return int(os.environ.get(name, "0"))
    except ValueError:
        return 0


def spd_say(args):
    # TALVO_FAKE_SPD_SLEEP keeps a "speaking" run alive so that cancelling it can be seen;
    # TALVO_FAKE_SPD_CANCEL_SLEEP makes a cancel run hang, as with a stuck speech service.
    cancel = "-C" in args or "--cancel" in args
    knob = "TALVO_FAKE_SPD_CANCEL_SLEEP" if cancel else "TALVO_FAKE_SPD_SLEEP"
    time.sleep(float(os.environ.get(knob, "0") or 0))
    return status("TALVO_FAKE_SPD_STATUS")


def which(args):
    # spd-say is "installed" unless TALVO_FAKE_SPD=absent; other names are looked up for real
    # on PATH after this directory.
    here = os.path.dirname(os.path.abspath(__file__))
    rest = os.pathsep.join(p for p in os.environ.get("PATH", "").split(os.pathsep)
                           if os.path.abspath(p or ".") != here)
    found_all = True
    for name in (a for a in args if not a.startswith("-")):
        if name == "spd-say":
            if os.environ.get("TALVO_FAKE_SPD", "present") == "absent":
                found_all = False
            else:
                print(os.path.join(here, "spd-say"))
            continue
        path = shutil.which(name, path=rest)
        if path:
            print(path)
        else:
            found_all = False
    return 0 if found_all else 1


def xdg_open(_args):
    return status("TALVO_FAKE_XDG_STATUS")


def url_handler(_args):
    return 0


def dbus_launch(_args):
    # A program given no session bus gets none: GLib would otherwise start one tied to the
    # display (dbus-launch --autolaunch), which outlives the test.
    print("dbus-launch (e2e fake): the test gave no session bus; none is started", file=sys.stderr)
    return 1


def main():
    prog, args = sys.argv[1], sys.argv[2:]
    record(prog, args)
    return {"spd-say": spd_say, "which": which, "xdg-open": xdg_open,
            "url-handler": url_handler, "dbus-launch": dbus_launch}[prog](args)


if __name__ == "__main__":
    sys.exit(main())
