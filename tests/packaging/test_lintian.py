#!/usr/bin/env python3
"""Debian's package checker on the built package: no error and no warning.

    test_lintian.py --deb-dir DIR

DIR holds the one .deb (make_package.cmake). Exits 77 (skipped) when lintian is not installed.
"""

import glob
import os
import re
import shutil
import subprocess
import sys


def main(argv):
    if len(argv) != 3 or argv[1] != "--deb-dir":
        sys.exit("usage: test_lintian.py --deb-dir DIR")
    debs = glob.glob(os.path.join(argv[2], "*.deb"))
    if len(debs) != 1:
        sys.exit(f"expected one .deb in {argv[2]}, found {debs}")
    if shutil.which("lintian") is None:
        print("lintian is not installed (scripts/deps test installs it); skipped")
        return 77
    # --info shows each tag's explanation; the tags themselves are the lines "E: ..." etc.
    proc = subprocess.run(["lintian", "--info", "--fail-on", "error,warning", debs[0]],
                          capture_output=True, text=True, timeout=600)
    print(proc.stdout, end="")
    print(proc.stderr, end="", file=sys.stderr)
    tags = re.findall(r"^[EW]: .*$", proc.stdout, re.M)
    if tags or proc.returncode != 0:
        print(f"lintian exited {proc.returncode} and reports:\n" + "\n".join(tags),
              file=sys.stderr)
        return 1
    print(f"lintian: {os.path.basename(debs[0])} has no errors or warnings")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
