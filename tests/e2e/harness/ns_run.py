#!/usr/bin/env python3
"""Runs one e2e test script in a test world of its own, as an ordinary user.

    ns_run.py [--binary PATH] [--timeout SECONDS] [--as-root | --as-caller] [--share PATH]...
              SCRIPT [ARGS...]

The world: private mount, network and PID namespaces (`unshare -m -n -p` as root,
`unshare -r -m -n -p` otherwise) with a root file system of its own, a tmpfs with the host's
folders bound in and fresh /tmp, /var/tmp, /run and /dev/shm, so that nothing a test writes
there reaches a folder other users share, and every parent of the test's folders belongs to
root or to the user. Inside, the loopback device is up and holds 192.0.2.1 (without an address of
its own GLib's resolver answers nothing), /etc/hosts maps the test host names to it, the system
CA bundle holds only a test CA made for this run, and /etc/passwd names the test user.

Root (real, or the namespace's) only builds that world. The script then runs as the test user:
the caller's own uid when the caller is not root (in a nested user namespace that maps only that
uid, so that / and /tmp are not the overflow uid's), a uid of its own otherwise (setuid). With
--as-root the script stays root, for tests that mount or act as a second user, and the harness
starts the program as the test user all the same (e2e_common.user_popen). With --as-caller it
runs as whoever started ns_run.py (root stays root), and --share binds a folder or file of the
host into the world at its own path: for the demo, which opens the caller's own display.

Everything started inside ends with the PID namespace when the script ends or its time runs out.
Exit status: the script's; 77 (skipped) when the namespaces cannot be made here.
"""

import argparse
import ctypes
import os
import pwd
import shutil
import signal
import stat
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
USER_NAME = "talvo-e2e"
# Where root runs the suite, the test user is a uid of this range that names nobody on the host.
ROOT_RUN_UIDS = range(61000, 62000)
# Folders of the host's root that the world does not bind: made fresh, or bound specially.
FRESH = {"tmp": 0o1777, "run": 0o755}
SPECIAL = {"proc", "sys", "dev"}
# The host's variables that would point the script at the host's own desktop session.
HOST_SESSION_VARIABLES = ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS",
                          "XDG_RUNTIME_DIR", "XAUTHORITY", "XDG_SESSION_ID", "SESSION_MANAGER",
                          "AT_SPI_BUS_ADDRESS", "SSH_AUTH_SOCK", "GNOME_KEYRING_CONTROL")


class TimeUp(Exception):
    pass


def time_up(*_):
    raise TimeUp()


def parse(argv):
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--binary", help="the program under test (exported as TALVO_E2E_BINARY)")
    p.add_argument("--timeout", type=float, default=300, help="kill the script after this long")
    who = p.add_mutually_exclusive_group()
    who.add_argument("--as-root", action="store_true",
                     help="run the script as the world's root (the program still runs as the user)")
    who.add_argument("--as-caller", action="store_true",
                     help="run the script as the caller: root as root, a user as that user")
    p.add_argument("--share", action="append", default=[],
                   help="a host path bound into the world at the same path (repeatable)")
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
    missing = [t for t in ("unshare", "ip", "mount", "pivot_root", "openssl")
               if shutil.which(t, path=os.environ.get("PATH", "") + ":/usr/sbin:/sbin") is None]
    if missing:
        print(f"SKIP: e2e tests need {', '.join(missing)}", file=sys.stderr)
        return SKIP
    cmd = unshare_command()
    if cmd is None:
        print("SKIP: cannot create private mount and network namespaces here "
              "(neither 'unshare -m -n' as root nor 'unshare -r -m -n' works)", file=sys.stderr)
        return SKIP
    os.environ[INNER_FLAG] = "1"
    os.environ["TALVO_E2E_CALLER_UID"] = str(os.getuid())
    os.environ["TALVO_E2E_CALLER_GID"] = str(os.getgid())
    # exec, so that whoever runs us (ctest on a timeout) ends unshare, and --kill-child then
    # takes the whole namespace down with it.
    os.execvp(cmd[0], [*cmd, sys.executable, os.path.abspath(__file__), *argv])


def run(*cmd):
    env = dict(os.environ, PATH=os.environ.get("PATH", "/usr/bin:/bin") + ":/usr/sbin:/sbin")
    proc = subprocess.run(cmd, capture_output=True, text=True, env=env)
    if proc.returncode != 0:
        raise RuntimeError(f"{' '.join(cmd)} failed: {proc.stderr.strip()}")


def bind(source, target):
    """mount --rbind, through the system call: the mount command would resolve a source in
    /proc/self/fd to its name, which names another file once the host's /tmp is covered."""
    libc = ctypes.CDLL(None, use_errno=True)
    ms_bind, ms_rec = 4096, 16384
    if libc.mount(source.encode(), target.encode(), None, ms_bind | ms_rec, None) != 0:
        raise RuntimeError(f"binding {target} failed: {os.strerror(ctypes.get_errno())}")


def real_root():
    """Whether this namespace's root is the host's root (no user namespace of ours)."""
    with open("/proc/self/uid_map") as f:
        return f.read().split() == ["0", "0", "4294967295"]


def build_root(shared=()):
    """A tmpfs root with the host's folders bound in and fresh shared folders, pivoted to;
    the `shared` paths of the host bound at their own paths over that."""
    # Held open from before the host's /tmp is covered, so that they are bound from the host's.
    shared = [(path, os.open(path, os.O_PATH | os.O_CLOEXEC)) for path in shared]
    # A mount of our own to hold the new root: the namespace's /tmp is as good as any, and the
    # host's files under it stay untouched (the mount namespace is private).
    run("mount", "-t", "tmpfs", "-o", "mode=0755", "talvo-e2e-stage", "/tmp")
    new = "/tmp/root"
    os.mkdir(new)
    run("mount", "-t", "tmpfs", "-o", "mode=0755", "talvo-e2e-root", new)
    for name in sorted(os.listdir("/")):
        host, here = "/" + name, os.path.join(new, name)
        if os.path.islink(host):
            os.symlink(os.readlink(host), here)
        elif name in FRESH:
            os.mkdir(here)
            run("mount", "-t", "tmpfs", "-o", f"mode={FRESH[name]:o}", f"talvo-e2e-{name}", here)
        elif os.path.isdir(host):
            os.mkdir(here)
            run("mount", "--rbind", host, here)
        elif os.path.isfile(host):
            open(here, "w").close()
            run("mount", "--bind", host, here)
    for name, mode in (("var/tmp", 0o1777), ("dev/shm", 0o1777)):
        if os.path.isdir(os.path.join(new, name)):
            run("mount", "-t", "tmpfs", "-o", f"mode={mode:o}", f"talvo-e2e-{name.replace('/', '-')}",
                os.path.join(new, name))
    os.mkdir(os.path.join(new, ".old"))
    run("pivot_root", new, os.path.join(new, ".old"))
    os.chdir("/")
    for path, fd in shared:
        if stat.S_ISDIR(os.fstat(fd).st_mode):
            os.makedirs(path, exist_ok=True)
        else:
            os.makedirs(os.path.dirname(path), exist_ok=True)
            if not os.path.exists(path):
                open(path, "w").close()
        bind(f"/proc/self/fd/{fd}", path)
        os.close(fd)
    run("umount", "-l", "/.old")
    os.rmdir("/.old")


def test_user():
    """(uid, gid, how the script becomes that user): the caller where the caller is not root,
    through a nested user namespace; a uid that names nobody on the host where it is."""
    if not real_root():
        return (int(os.environ["TALVO_E2E_CALLER_UID"]), int(os.environ["TALVO_E2E_CALLER_GID"]),
                "userns")
    for uid in ROOT_RUN_UIDS:
        try:
            pwd.getpwuid(uid)
        except KeyError:
            return uid, uid, "setuid"
    raise RuntimeError("no free uid for the test user")


def bind_account(work, uid, gid, home):
    """/etc/passwd and /etc/group with the test user in them, so that it has a name."""
    for name, number, line in (
            ("passwd", uid, f"{USER_NAME}:x:{uid}:{gid}:Talvo e2e:{home}:/bin/sh\n"),
            ("group", gid, f"{USER_NAME}:x:{gid}:\n")):
        with open(f"/etc/{name}") as f:
            lines = f.readlines()
        # The third field is the uid in passwd and the gid in group.
        if str(number) not in {ln.split(":")[2] for ln in lines if ln.count(":") >= 3}:
            lines.append(line)
        path = os.path.join(work, name)
        with open(path, "w") as f:
            f.writelines(lines)
        os.chmod(path, 0o644)
        run("mount", "--bind", path, f"/etc/{name}")


def setup_namespace(work):
    run("ip", "link", "set", "lo", "up")
    run("ip", "addr", "add", f"{ADDRESS}/32", "dev", "lo")
    # The test server answers on 80 and 443 as the test user.
    with open("/proc/sys/net/ipv4/ip_unprivileged_port_start", "w") as f:
        f.write("0")
    ca = certs.make_ca(work)
    hosts = os.path.join(work, "hosts")
    with open(hosts, "w") as f:
        f.write(certs.hosts_text(ADDRESS, certs.DEFAULT_HOSTS))
    run("mount", "--bind", hosts, "/etc/hosts")
    run("mount", "--bind", ca.cert, CA_BUNDLE)
    return {
        INNER_FLAG: "1",
        "TALVO_E2E_DIR": work,
        "TALVO_E2E_ADDRESS": ADDRESS,
        "TALVO_E2E_HOSTS_FILE": hosts,
        "TALVO_E2E_CA_CERT": ca.cert,
        "TALVO_E2E_CA_KEY": ca.key,
    }


def give(path, uid, gid):
    for top, dirs, files in os.walk(path):
        os.chown(top, uid, gid)
        for name in files:
            os.chown(os.path.join(top, name), uid, gid)


def hidden_by_the_world(path):
    """Whether the world's fresh folders cover `path` of the host."""
    return any(path == "/" + name or path.startswith("/" + name + "/")
               for name in (*FRESH, "var/tmp", "dev/shm"))


def needed_inside(script, binary):
    """The source tree and the build tree, where the world's fresh folders would cover them (a
    checkout under /tmp, say): the script, the harness and the programs are read from there."""
    sources = os.path.dirname(os.path.dirname(os.path.dirname(HERE)))
    found = [sources, os.path.dirname(script)]
    programs = [binary, os.environ.get("TALVO_E2E_BINARY"),
                os.environ.get("TALVO_E2E_WESTON_MODULE")]
    programs += [f.partition("=")[2]
                 for f in os.environ.get("TALVO_E2E_FLAVOURS", "").split(os.pathsep) if f]
    # <build>/bin/<program>: the build tree, whose share/ the program reads beside its bin/.
    found += [os.path.dirname(os.path.dirname(os.path.abspath(p))) for p in programs if p]
    hidden = [p for p in found if hidden_by_the_world(p)]
    return [p for p in hidden if not any(p.startswith(q + "/") for q in hidden)]


def inner(args):
    script = os.path.abspath(args.script)  # the world's / is not the caller's working directory
    binary = os.path.abspath(args.binary) if args.binary else None
    shared = [os.path.abspath(p) for p in args.share] + needed_inside(script, binary)
    build_root([p for p in dict.fromkeys(shared) if os.path.exists(p)])
    uid, gid, how = test_user()
    if args.as_caller and how == "setuid":
        args.as_root = True  # the caller is root
    work = tempfile.mkdtemp(prefix="talvo-e2e-")
    os.chmod(work, 0o755)  # the script may be root and the program the user
    home = os.path.join(work, "home")
    os.mkdir(home, 0o700)
    env = {k: v for k, v in os.environ.items() if k not in HOST_SESSION_VARIABLES}
    env.update(setup_namespace(work))
    bind_account(work, uid, gid, home)
    if how == "setuid":
        give(work, uid, gid)
    env.update(TMPDIR="/tmp", TALVO_E2E_UID=str(uid), TALVO_E2E_GID=str(gid))
    if not args.as_caller:
        env.update(HOME=home)
        if how == "setuid":
            env.update(USER=USER_NAME, LOGNAME=USER_NAME)
    if not args.as_caller:
        env["TALVO_E2E_SWITCH"] = how  # what the harness does to start the program as the user
    if binary:
        env["TALVO_E2E_BINARY"] = binary
    # Debian's python3, which the test user can run (the caller's may live in root's home).
    python = "/usr/bin/python3" if os.access("/usr/bin/python3", os.X_OK) else sys.executable
    cmd = [python, script, *args.args]
    if args.as_root:
        child = subprocess.Popen(cmd, env=env, cwd=work)
    elif how == "setuid":
        child = subprocess.Popen(cmd, env=env, cwd=home, user=uid, group=gid, extra_groups=[])
    else:
        child = subprocess.Popen(["unshare", "--user", f"--map-user={uid}", f"--map-group={gid}",
                                  "--", *cmd], env=env, cwd=home)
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


def main(argv):
    args = parse(argv)
    if os.environ.get(INNER_FLAG) != "1":
        return outer(argv)
    return inner(args)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
