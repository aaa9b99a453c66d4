#!/usr/bin/env python3
"""Compiles one include with a target's own include directories and checks the outcome.

  check_includes.py COMPILER NAME DIRS HEADER (compiles|refused)

DIRS are the target's include directories joined by "|" (the transitive ones a source of that
target is compiled with). "refused" passes only when the compiler fails for the one reason
that the header is not found, so that a broken header or a missing package cannot pass for a
layer that holds.
"""

import os
import subprocess
import sys
import tempfile


def main():
    compiler, name, dirs, header, expected = sys.argv[1:]
    flags = ["-std=c++23", "-fsyntax-only", "-x", "c++"]
    flags += ["-I" + d for d in dirs.split("|") if d]
    with tempfile.TemporaryDirectory() as tmp:
        source = os.path.join(tmp, "probe.cpp")
        with open(source, "w", encoding="utf-8") as f:
            f.write('#include "%s"\n' % header)
        run = subprocess.run([compiler, *flags, source], capture_output=True, text=True)
    missing = "%s: No such file or directory" % header
    if expected == "compiles":
        if run.returncode != 0:
            sys.exit("%s: including %s should compile, but:\n%s" % (name, header, run.stderr))
    elif expected == "refused":
        if run.returncode == 0:
            sys.exit("%s: including %s compiled; the layer does not hold" % (name, header))
        if missing not in run.stderr:
            sys.exit("%s: including %s failed for another reason:\n%s" % (name, header, run.stderr))
    else:
        sys.exit("unknown expectation %r" % expected)
    print("%s: %s %s" % (name, header, expected))


if __name__ == "__main__":
    main()
