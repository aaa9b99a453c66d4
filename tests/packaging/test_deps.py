#!/usr/bin/env python3
"""scripts/deps as a newcomer's terminal sees it, with apt, dpkg-query and sudo replaced by
recording stand-ins on PATH: which packages each kind asks for, one line when it installs,
apt's output only when installing fails.

    test_deps.py --source-dir DIR [unittest args]
"""

import os
import subprocess
import sys
import tempfile
import unittest

SOURCE_DIR = None

# dpkg-query: a package counts as installed unless it is named in $FAKE_MISSING.
DPKG_QUERY = """#!/bin/sh
name=$(for a in "$@"; do :; done; echo "$a")
case " $FAKE_MISSING " in
  *" $name "*) echo "dpkg-query: no packages found matching $name" >&2; exit 1 ;;
esac
printf 'install ok installed'
"""
# apt-get: records its arguments, talks a lot, and fails an install when $FAKE_APT_STATUS says.
APT_GET = """#!/bin/sh
printf '%s\\n' "$*" >> "$FAKE_APT_LOG"
i=0
while [ $i -lt 200 ]; do echo "Unpacking something-$i ..."; i=$((i + 1)); done
case "$*" in *install*) exit "${FAKE_APT_STATUS:-0}" ;; esac
"""
# locale -a lists C, POSIX and $FAKE_LOCALES; localedef records what it would generate.
LOCALE = """#!/bin/sh
printf 'C\\nC.utf8\\nPOSIX\\n'
for l in $FAKE_LOCALES; do echo "$l"; done
"""
LOCALEDEF = """#!/bin/sh
printf 'localedef %s\\n' "$*" >> "$FAKE_APT_LOG"
"""
SUDO = """#!/bin/sh
[ "$1" = -v ] && exit 0
exec "$@"
"""


class Deps(unittest.TestCase):
    def run_deps(self, kind, missing, apt_status=0, locales="fa_IR.utf8"):
        with tempfile.TemporaryDirectory() as tmp:
            fakes = os.path.join(tmp, "bin")
            os.mkdir(fakes)
            for name, text in [("dpkg-query", DPKG_QUERY), ("apt-get", APT_GET), ("sudo", SUDO),
                               ("locale", LOCALE), ("localedef", LOCALEDEF)]:
                path = os.path.join(fakes, name)
                with open(path, "w") as f:
                    f.write(text)
                os.chmod(path, 0o755)
            apt_log = os.path.join(tmp, "apt.log")
            env = {"PATH": fakes + os.pathsep + "/usr/bin:/bin", "TMPDIR": tmp,
                   "FAKE_MISSING": " ".join(missing), "FAKE_APT_LOG": apt_log,
                   "FAKE_APT_STATUS": str(apt_status), "FAKE_LOCALES": locales}
            proc = subprocess.run([os.path.join(SOURCE_DIR, "scripts", "deps"), kind],
                                  capture_output=True, text=True, env=env, timeout=60)
            calls = []
            if os.path.exists(apt_log):
                with open(apt_log) as f:
                    calls = f.read().splitlines()
            kept = sorted(n for n in os.listdir(tmp) if n.startswith("talvo-deps."))
            return proc, calls, kept

    def installed(self, calls):
        """The package names of the install call, or None when there was none."""
        for call in calls:
            words = call.split()
            if "install" in words:
                return [w for w in words[words.index("install") + 1:] if not w.startswith("-")]
        return None

    def test_which_packages_each_kind_installs(self):
        cases = [
            # (kind, packages not installed, what it installs)
            ("run", [], None),
            ("run", ["file", "lintian"], None),
            ("run", ["cmake", "lintian"], ["cmake"]),
            # Making the package needs file and dpkg-dev, which run does not install.
            ("package", ["file", "dpkg-dev", "lintian"], ["file", "dpkg-dev"]),
            ("test", ["file", "lintian", "speech-dispatcher", "xvfb"],
             ["xvfb", "file", "lintian", "speech-dispatcher"]),
        ]
        for kind, missing, expected in cases:
            with self.subTest(kind=kind, missing=missing):
                proc, calls, _ = self.run_deps(kind, missing)
                self.assertEqual(proc.returncode, 0, proc.stderr)
                self.assertEqual(proc.stdout, "")
                self.assertEqual(self.installed(calls), expected)
                if expected is None:
                    self.assertEqual((calls, proc.stderr), ([], ""))

    def test_says_what_it_installs_in_one_line(self):
        proc, calls, kept = self.run_deps("package", ["file", "dpkg-dev"])
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual(proc.stdout, "")
        self.assertEqual(proc.stderr, "scripts/deps: installing file dpkg-dev\n")
        self.assertEqual(len(calls), 2, calls)  # update, install
        self.assertEqual(kept, [], "the log of a good install is left behind")

    def test_a_failed_install_shows_apt_output_and_keeps_it(self):
        proc, _, kept = self.run_deps("package", ["file"], apt_status=100)
        self.assertEqual(proc.returncode, 1)
        lines = proc.stderr.splitlines()
        self.assertEqual(lines[0], "scripts/deps: installing file")
        self.assertIn("Unpacking something-199 ...", lines)
        self.assertEqual(len(kept), 1, kept)
        self.assertTrue(lines[-1].startswith("scripts/deps: installing failed"), lines[-1])
        self.assertIn(kept[0], lines[-1])

    def test_the_tests_get_a_persian_locale(self):
        for kind, locales, generated in [("test", "", True), ("test", "fa_IR.UTF-8", False),
                                         ("test", "fa_IR.utf8", False), ("run", "", False),
                                         ("package", "", False)]:
            with self.subTest(kind=kind, locales=locales):
                proc, calls, _ = self.run_deps(kind, [], locales=locales)
                self.assertEqual(proc.returncode, 0, proc.stderr)
                wanted = ["localedef -i fa_IR -f UTF-8 fa_IR.UTF-8"] if generated else []
                self.assertEqual(calls, wanted)
                self.assertEqual(proc.stderr, "scripts/deps: generating the locale fa_IR.UTF-8\n"
                                 if generated else "")

    def test_an_unknown_kind_is_refused_before_anything_runs(self):
        proc, calls, _ = self.run_deps("tests", ["cmake"])
        self.assertEqual(proc.returncode, 2)
        self.assertEqual(proc.stderr,
                         'scripts/deps: unknown kind "tests" (run, package or test)\n')
        self.assertEqual(calls, [])


if __name__ == "__main__":
    argv = sys.argv[1:]
    if len(argv) < 2 or argv[0] != "--source-dir":
        sys.exit("usage: test_deps.py --source-dir DIR [unittest args]")
    SOURCE_DIR = argv[1]
    unittest.main(argv=[sys.argv[0], *argv[2:]], verbosity=2)
