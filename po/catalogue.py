#!/usr/bin/env python3
"""The shell's message catalogues: the template made from the sources with xgettext, and the
reading of .po files that the catalogue test checks them with.

    po/catalogue.py pot OUTPUT    writes the template (what `--target talvo-pot` runs)
"""

import glob
import os
import subprocess
import sys

PO_DIR = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.dirname(PO_DIR)
DOMAIN = "talvo-water"
TEMPLATE = os.path.join(PO_DIR, DOMAIN + ".pot")
# Where the shell's texts are: the program and the shell (text/ and url/ draw nothing).
SOURCES = ("shell", "src")
# gi18n.h's markers: _() and N_(), and C_() / NC_() with a context.
KEYWORDS = ("_", "N_", "C_:1c,2", "NC_:1c,2")


def sources(source_dir=SOURCE_DIR):
    """The C++ files xgettext reads, relative to the source folder, in a stable order."""
    found = []
    for top in SOURCES:
        for ext in ("cpp", "h"):
            found += glob.glob(os.path.join(source_dir, top, "**", "*." + ext), recursive=True)
    return sorted(os.path.relpath(f, source_dir) for f in found)


def make_pot(output, source_dir=SOURCE_DIR):
    subprocess.run(
        ["xgettext", "--language=C++", "--from-code=UTF-8", "--add-comments=TRANSLATORS:",
         "--package-name=" + DOMAIN, "--no-location", "--sort-output",
         *("--keyword=" + k for k in KEYWORDS), "--directory=" + source_dir,
         "--output=" + output, *sources(source_dir)],
        check=True)


def _unquote(text):
    """A PO string's content ("..." without the quotes) with its C escapes read."""
    out, i = [], 0
    escapes = {"n": "\n", "t": "\t", '"': '"', "\\": "\\", "r": "\r"}
    while i < len(text):
        c = text[i]
        if c == "\\" and i + 1 < len(text):
            out.append(escapes.get(text[i + 1], text[i + 1]))
            i += 2
        else:
            out.append(c)
            i += 1
    return "".join(out)


class Entry:
    def __init__(self):
        self.context = None
        self.msgid = None
        self.plural = None
        self.msgstr = {}  # form index -> text (0 without plural)
        self.flags = set()
        self.obsolete = False

    @property
    def key(self):
        return (self.context, self.msgid, self.plural)

    def translated(self):
        forms = self.msgstr.values()
        return bool(forms) and all(forms)


def read_po(path):
    """The entries of a .po or .pot file, the header (msgid "") left out."""
    entries, entry, field = [], Entry(), None

    def finish():
        nonlocal entry, field
        if entry.msgid is not None and entry.msgid != "":
            entries.append(entry)
        entry, field = Entry(), None

    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    for line in lines:
        line = line.strip()
        if line.startswith("#~"):
            if entry.msgid is not None:
                finish()
            entry.obsolete = True
            continue
        if not line:
            finish()
            continue
        if line.startswith("#,"):
            if entry.msgid is not None:
                finish()
            entry.flags |= {f.strip() for f in line[2:].split(",")}
            continue
        if line.startswith("#"):
            if entry.msgid is not None:
                finish()
            continue
        if line.startswith('"'):
            value = _unquote(line[1:-1])
        else:
            keyword, _, rest = line.partition(" ")
            if keyword == "msgctxt" and entry.msgid is not None:
                finish()
            value = _unquote(rest.strip()[1:-1])
            field = keyword
            if keyword == "msgctxt":
                entry.context = ""
            elif keyword == "msgid":
                entry.msgid = ""
            elif keyword == "msgid_plural":
                entry.plural = ""
            elif keyword == "msgstr":
                entry.msgstr[0] = ""
            elif keyword.startswith("msgstr["):
                entry.msgstr[int(keyword[7:-1])] = ""
            else:
                raise ValueError(f"{path}: unknown line {line!r}")
        if field == "msgctxt":
            entry.context += value
        elif field == "msgid":
            entry.msgid += value
        elif field == "msgid_plural":
            entry.plural += value
        elif field == "msgstr":
            entry.msgstr[0] += value
        elif field and field.startswith("msgstr["):
            entry.msgstr[int(field[7:-1])] += value
    finish()
    return [e for e in entries if not e.obsolete]


def languages(po_dir=PO_DIR):
    with open(os.path.join(po_dir, "LINGUAS"), encoding="utf-8") as f:
        return [w for line in f if not line.startswith("#") for w in line.split()]


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "pot":
        make_pot(os.path.abspath(sys.argv[2]))
    else:
        sys.exit(__doc__)
