#!/usr/bin/env python3
"""Runs one e2e test script inside private mount, network and PID namespaces.

    ns_run.py [--binary PATH] [--timeout SECONDS] SCRIPT [ARGS...]

Inside, the loopback device is up and holds 192.0.2.1 (without an address of its own GLib's
resolver answers nothing), /etc/hosts maps the test host names to it, and the system CA bundle
is replaced by one holding only a test CA made for this run, so the program under test reaches
the test server by its real names over real TLS. Everything started inside ends with the PID
namespace when the script ends or its time runs out.

Exit status: the script's; 77 (skipped) when the namespaces cannot be made here.
"""

import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import certs  # noqa: E402

SKIP = 77
ADDRESS = "192.0.2.1"
CA_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"
INNER_FLAG = "TALVO_E2E_NS"


class TimeUp(Exception):
    pass


def time_up(*_):
    raise TimeUp()


def parse(argv):
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--binary", help="the program under test (exported as TALVO_E2E_BINARY)")
    p.add_argument("--timeout", type=float, default=300, help="kill the script after this long")
    p.add_argument("script")
    p.add_argument("args", nargs=argparse.REMAINDER)
    return p.parse_args(argv)


def unshare_command():
    """The first unshare invocation that works here, or None."""
    base = ["-m", "-n", "-p", "--fork", "--mount-proc", "--kill-child"]
    candidates = [["unshare", *base]] if os.geteuid() == 0 else []
    candidates.append(["unshare", "-r", *base])
    for cmd in candidates:
        try:
            probe = subprocess.run([*cmd, "true"], capture_output=True, timeout=20)
        except (OSError, subprocess.TimeoutExpired):
            continue
        if probe.returncode == 0:
            return cmd
    return None


def outer(argv):
    missing = [t for t in ("unshare", "ip", "mount", "openssl") if shutil.which(t) is None]
    if missing:
        print(f"SKIP: e2e tests need {', '.join(missing)}", file=sys.stderr)
        return SKIP
    cmd = unshare_command()
    if cmd is None:
        print("SKIP: cannot create private mount and network namespaces here "
              "(neither 'unshare -m -n' as root nor 'unshare -r -m -n' works)", file=sys.stderr)
        return SKIP
    os.environ[INNER_FLAG] = "1"
    # exec, so that whoever runs us (ctest on a timeout) ends unshare, and --kill-child then
    # takes the whole namespace down with it.
    os.execvp(cmd[0], [*cmd, sys.executable, os.path.abspath(__file__), *argv])


def run(cmd):
    proc = subprocess.run(cmd, capture_output=True, text=True)
    if proc.returncode != 0:
        raise RuntimeError(f"{' '.join(cmd)} failed: {proc.stderr.strip()}")


def setup_namespace(work):
    run(["ip", "link", "set", "lo", "up"])
    run(["ip", "addr", "add", f"{ADDRESS}/32", "dev", "lo"])
    ca = certs.make_ca(work)
    hosts = os.path.join(work, "hosts")
    with open(hosts, "w") as f:
        f.write(certs.hosts_text(ADDRESS, certs.DEFAULT_HOSTS))
    # The mount namespace is private (unshare's default propagation), so neither shows outside.
    run(["mount", "--bind", hosts, "/etc/hosts"])
    run(["mount", "--bind", ca.cert, CA_BUNDLE])
    return {
        INNER_FLAG: "1",
        "TALVO_E2E_DIR": work,
        "TALVO_E2E_ADDRESS": ADDRESS,
        "TALVO_E2E_HOSTS_FILE": hosts,
        "TALVO_E2E_CA_CERT": ca.cert,
        "TALVO_E2E_CA_KEY": ca.key,
    }


def inner(args):
    work = tempfile.mkdtemp(prefix="talvo-e2e-")
    try:
        env = dict(os.environ)
        env.update(setup_namespace(work))
        if args.binary:
            env["TALVO_E2E_BINARY"] = os.path.abspath(args.binary)
        child = subprocess.Popen([sys.executable, args.script, *args.args], env=env)
        # As the namespace's first process we inherit every orphan: reap them as they come,
        # and keep the script's own status.
        signal.signal(signal.SIGALRM, time_up)
        signal.alarm(max(1, int(args.timeout)))
        status = None
        while status is None:
            try:
                pid, raw = os.waitpid(-1, 0)
            except TimeUp:
                print(f"ns_run: {args.script} ran longer than {args.timeout:.0f} s; killed",
                      file=sys.stderr)
                child.kill()
                child.wait()
                return 124
            except ChildProcessError:
                break
            if pid == child.pid:
                status = os.waitstatus_to_exitcode(raw)
                child.returncode = status
        signal.alarm(0)
        return status if status is not None and status >= 0 else 1
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main(argv):
    args = parse(argv)
    if os.environ.get(INNER_FLAG) != "1":
        return outer(argv)
    return inner(args)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
