#!/usr/bin/env python3
"""The packaging settings reach the package's documents intact, and bad ones are refused with a
reason: configure-only runs of the project, then the generated files read back.

    test_settings.py --source-dir DIR [unittest args]
"""

import gzip
import os
import re
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

APP_ID = "io.talvo.desktop.water"
SOURCE_DIR = None


def configure(build, *options, env=None, check=True):
    proc = subprocess.run(["cmake", "-S", SOURCE_DIR, "-B", build, "-DTALVO_BUILD_TESTS=OFF",
                           "-DTALVO_BUILD_BENCH=OFF", *options],
                          capture_output=True, text=True, env=env)
    if check and proc.returncode != 0:
        raise AssertionError(f"configuring exited {proc.returncode}:\n{proc.stdout}{proc.stderr}")
    return proc


def cpack_value(build, name):
    """A variable of the tree's CPack configuration, as CPack reads it."""
    probe = os.path.join(build, "probe.cmake")
    with open(probe, "w", encoding="utf-8") as f:
        f.write(f'include("{build}/CPackConfig.cmake")\nmessage(STATUS "[${{{name}}}]")\n')
    out = subprocess.run(["cmake", "-P", probe], capture_output=True, text=True).stdout
    start = out.index("-- [") + 4
    return out[start:out.index("]\n", start)]


def generated(build, name):
    path = os.path.join(build, "packaging", name)
    if name.endswith(".gz"):
        with gzip.open(path, "rt", encoding="utf-8") as f:
            return f.read()
    with open(path, encoding="utf-8") as f:
        return f.read()


def metainfo(build):
    return ET.parse(os.path.join(build, "packaging", APP_ID + ".metainfo.xml")).getroot()


def environment_without_epoch():
    env = dict(os.environ)
    env.pop("SOURCE_DATE_EPOCH", None)
    return env


class MakerSetting(unittest.TestCase):
    def test_maker_with_markup_and_non_ascii_characters(self):
        maker = "Talvo & S\u00f6hne <dev@talvo.io>"
        with tempfile.TemporaryDirectory() as build:
            configure(build, f"-DTALVO_MAKER={maker}")
            path = os.path.join(build, "packaging", APP_ID + ".metainfo.xml")
            proc = subprocess.run(["appstreamcli", "validate", "--no-net", "--strict", path],
                                  capture_output=True, text=True)
            self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
            self.assertEqual(metainfo(build).findtext("developer_name"), maker)
            self.assertEqual(cpack_value(build, "CPACK_PACKAGE_VENDOR"), maker)
            # The maker holds the rights; the maintainer is a setting of its own.
            self.assertRegex(generated(build, "copyright"),
                             rf"\nCopyright: [0-9]{{4}} {re.escape(maker)}\n")
            self.assertEqual(cpack_value(build, "CPACK_DEBIAN_PACKAGE_MAINTAINER"),
                             "Talvo <dev@talvo.io>")


class MaintainerAndHomepage(unittest.TestCase):
    def test_given_values_reach_the_package(self):
        maintainer = "Talvo S\u00f6hne Packaging <packages@talvo.example>"
        homepage = "https://water.talvo.example/desktop/"
        with tempfile.TemporaryDirectory() as build:
            configure(build, f"-DTALVO_MAINTAINER={maintainer}", f"-DTALVO_HOMEPAGE={homepage}")
            self.assertEqual(cpack_value(build, "CPACK_DEBIAN_PACKAGE_MAINTAINER"), maintainer)
            self.assertEqual(cpack_value(build, "CPACK_DEBIAN_PACKAGE_HOMEPAGE"), homepage)
            self.assertIn(f"\n -- {maintainer}  ", generated(build, "changelog.gz"))
            self.assertIn(f"\nSource: {homepage}\n", generated(build, "copyright"))
            component = metainfo(build)
            self.assertEqual(component.findtext("url[@type='homepage']"), homepage)
            self.assertEqual(component.findtext("screenshots/screenshot/image"),
                             homepage + f"screenshots/{APP_ID}.png")

    def test_bad_values_are_refused_and_change_nothing(self):
        cases = [
            # (setting, value, the start of the message)
            ("TALVO_MAINTAINER", "Talvo", 'TALVO_MAINTAINER is "Talvo": it must be a name and'),
            ("TALVO_MAINTAINER", "<dev@talvo.io>", 'TALVO_MAINTAINER is "<dev@talvo.io>"'),
            ("TALVO_MAINTAINER", "Talvo <dev>", 'TALVO_MAINTAINER is "Talvo <dev>"'),
            ("TALVO_MAINTAINER", "Talvo, Ltd <dev@talvo.io>", 'TALVO_MAINTAINER is "Talvo, Ltd'),
            ("TALVO_MAINTAINER", "Talvo <dev@talvo.io> x", 'TALVO_MAINTAINER is "Talvo <dev@'),
            ("TALVO_HOMEPAGE", "http://talvo.io/", 'TALVO_HOMEPAGE is "http://talvo.io/": it'),
            ("TALVO_HOMEPAGE", "https://talvo.io/a b", 'TALVO_HOMEPAGE is "https://talvo.io/a b"'),
            ("TALVO_HOMEPAGE", "https://talvo.io/?a&b", 'TALVO_HOMEPAGE is "https://talvo.io/?a&b"'),
        ]
        good = {"TALVO_MAINTAINER": "Talvo <dev@talvo.io>", "TALVO_HOMEPAGE": "https://talvo.io/"}
        with tempfile.TemporaryDirectory() as build:
            configure(build)
            names = ["changelog.gz", "copyright", APP_ID + ".metainfo.xml"]
            before = {name: generated(build, name) for name in names}
            for setting, value, message in cases:
                with self.subTest(f"{setting}={value}"):
                    # The other setting at its good default, since the cache keeps what was given.
                    options = [f"-D{k}={value if k == setting else v}" for k, v in good.items()]
                    proc = configure(build, *options, check=False)
                    self.assertNotEqual(proc.returncode, 0)
                    self.assertIn(message, " ".join(proc.stderr.split()))
                    self.assertEqual({name: generated(build, name) for name in names}, before)


class ReleaseDate(unittest.TestCase):
    def test_documents_carry_the_build_time(self):
        env = dict(environment_without_epoch(), SOURCE_DATE_EPOCH="1700000000")
        with tempfile.TemporaryDirectory() as build:
            configure(build, env=env)
            releases = [r.get("date") for r in metainfo(build).iter("release")]
            self.assertEqual(releases, ["2023-11-14"])
            self.assertIn("  Tue, 14 Nov 2023 22:13:20 +0000\n", generated(build, "changelog.gz"))
            self.assertIn("\nCopyright: 2023 Talvo\n", generated(build, "copyright"))
            self.assertIn('.TH TALVO\\-WATER 1 2023-11-14 "talvo\\-water 1.0.0"',
                          generated(build, "talvo-water.1.gz"))


if __name__ == "__main__":
    argv = sys.argv[1:]
    if len(argv) < 2 or argv[0] != "--source-dir":
        sys.exit("usage: test_settings.py --source-dir DIR [unittest args]")
    SOURCE_DIR = argv[1]
    unittest.main(argv=[sys.argv[0], *argv[2:]], verbosity=2)
