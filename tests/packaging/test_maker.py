#!/usr/bin/env python3
"""The maker build setting reaches the package metadata intact, whatever characters it has:
a configure-only run of the project with such a maker, then the generated files read back.

    test_maker.py --source-dir DIR [unittest args]
"""

import os
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

APP_ID = "io.talvo.desktop.water"
SOURCE_DIR = None


def run(*cmd):
    proc = subprocess.run(cmd, capture_output=True, text=True)
    if proc.returncode != 0:
        raise AssertionError(f"{' '.join(cmd)} exited {proc.returncode}:\n"
                             f"{proc.stdout}{proc.stderr}")
    return proc


class MakerSetting(unittest.TestCase):
    def test_maker_with_markup_and_non_ascii_characters(self):
        maker = "Talvo & S\u00f6hne <dev@talvo.io>"
        with tempfile.TemporaryDirectory() as build:
            run("cmake", "-S", SOURCE_DIR, "-B", build, "-DTALVO_BUILD_TESTS=OFF",
                "-DTALVO_BUILD_BENCH=OFF", f"-DTALVO_MAKER={maker}")
            metainfo = os.path.join(build, "packaging", APP_ID + ".metainfo.xml")
            proc = subprocess.run(["appstreamcli", "validate", "--no-net", "--strict", metainfo],
                                  capture_output=True, text=True)
            self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
            self.assertEqual(ET.parse(metainfo).getroot().findtext("developer_name"), maker)

            probe = os.path.join(build, "probe.cmake")
            with open(probe, "w", encoding="utf-8") as f:
                f.write(f'include("{build}/CPackConfig.cmake")\n'
                        'message(STATUS "[${CPACK_DEBIAN_PACKAGE_MAINTAINER}]")\n')
            out = run("cmake", "-P", probe).stdout
            self.assertIn(f"-- [{maker}]", out)


if __name__ == "__main__":
    argv = sys.argv[1:]
    if len(argv) < 2 or argv[0] != "--source-dir":
        sys.exit("usage: test_maker.py --source-dir DIR [unittest args]")
    SOURCE_DIR = argv[1]
    unittest.main(argv=[sys.argv[0], *argv[2:]], verbosity=2)
