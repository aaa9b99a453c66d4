#!/usr/bin/env python3
"""The message catalogues hold: the template is what the sources mark today, and each
language translates every text of it, none fuzzy, in a form msgfmt accepts; Persian texts are
spelled with the zero width non-joiner and Persian letters where the language needs them."""

import os
import re
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(SOURCE_DIR, "po"))
import catalogue  # noqa: E402

ZWNJ = "\u200c"
PERSIAN_LETTER = "[\u0621-\u064a\u067e\u0686\u0698\u06a9\u06af\u06cc]"
# Persian words that begin with the letters of the verb prefix "می" without being verbs.
# Stems that a verb cannot begin with ("میخ", nail, would pass "میخواهد", so it is not here).
NOT_VERBS = ("میان", "میزان", "میلیون", "میهن", "میوه", "میدان", "میراث", "میکروفون", "میهمان",
             "میزکار")
# A printf directive for an integer (after any "%%" is taken out), its flags in group 1.
INTEGER_DIRECTIVE = re.compile(r"(?<!%)%([-+ #0'I]*)[0-9]*(?:\.[0-9]+)?(?:hh|h|ll|l|j|z|t)?[diu]")
# Letters that never join the next one: a non-joiner after them does nothing.
NON_JOINING = "اآأإدذرزژو"


def persian_problems(text):
    """What is misspelt in a Persian text, by the rules a reader notices first."""
    found = []
    for word in re.findall(f"(?:{PERSIAN_LETTER}|{ZWNJ})+", text):
        # The continuous prefix "می" / "نمی" is written joined to its verb by a non-joiner:
        # "می‌شود", never "میشود".
        prefix = re.match(f"(ن?می)({PERSIAN_LETTER})", word)
        if prefix and not any(word.startswith(w) for w in NOT_VERBS):
            found.append(f"{word!r}: the prefix {prefix.group(1)!r} needs a zero width "
                         "non-joiner before its verb")
    # ... and never as a word of its own: "می شود".
    for match in re.finditer(r"(?:^|(?<=[\s«(]))(ن?می) (?=" + PERSIAN_LETTER + ")", text):
        found.append(f"{match.group(0)!r}: the prefix is written apart from its verb")
    # A non-joiner stands between two letters, once, after one that joins.
    for match in re.finditer(ZWNJ, text):
        i = match.start()
        before = text[i - 1] if i > 0 else ""
        after = text[i + 1] if i + 1 < len(text) else ""
        if not re.match(PERSIAN_LETTER, before) or not re.match(PERSIAN_LETTER, after):
            found.append(f"a zero width non-joiner not between two letters at {i} in {text!r}")
        elif before in NON_JOINING:
            found.append(f"a zero width non-joiner after {before!r}, which joins nothing, in "
                         f"{text!r}")
    # Numbers in Persian digits: an integer directive carries glibc's "I" flag, which prints
    # the locale's own digits ("%Id": ۴۲, not 42); and the per-cent sign is Persian's "٪".
    for match in INTEGER_DIRECTIVE.finditer(text):
        if "I" not in match.group(1):
            found.append(f"{match.group(0)!r} prints Latin digits: write it with the I flag "
                         f"({match.group(0)[0]}I{match.group(0)[1:]}) in {text!r}")
    if "%%" in text:
        found.append(f"a Latin per-cent sign where Persian writes '\u066a': {text!r}")
    # Persian keheh and yeh, not the Arabic kaf and yeh that look alike in some positions.
    for arabic, persian in (("\u0643", "\u06a9"), ("\u064a", "\u06cc"), ("\u0649", "\u06cc")):
        if arabic in text:
            found.append(f"the Arabic letter {arabic!r} where Persian writes {persian!r}: {text!r}")
    return found


def mnemonic_problems(entry, text):
    """A label with a mnemonic keeps exactly one; one without gains none."""
    wanted = 1 if re.search(r"_[^_\s]", entry.msgid) else 0
    if text.count("_") != wanted:
        return [f"{entry.msgid!r}: {wanted} mnemonic underscore(s) wanted, "
                f"{text.count('_')} in {text!r}"]
    return []


def catalogue_problems(template, translations, language):
    """Every text of the template translated in `translations`, none fuzzy."""
    found = []
    by_key = {e.key: e for e in translations}
    for entry in template:
        got = by_key.get(entry.key)
        name = repr(entry.msgid) + (f" (context {entry.context!r})" if entry.context else "")
        if got is None:
            found.append(f"{name}: not in {language}.po")
        elif "fuzzy" in got.flags:
            found.append(f"{name}: fuzzy in {language}.po")
        elif not got.translated():
            found.append(f"{name}: not translated in {language}.po")
        else:
            for text in got.msgstr.values():
                found += mnemonic_problems(entry, text)
                if language == "fa":
                    found += persian_problems(text)
    wanted = {e.key for e in template}
    for entry in translations:
        if entry.key not in wanted:
            found.append(f"{entry.msgid!r}: in {language}.po but no longer in the sources "
                         "(msgmerge drops it)")
    return found


def msgfmt_problems(path):
    proc = subprocess.run(["msgfmt", "--check", "--check-format", "--statistics",
                           "--output-file=/dev/null", path], capture_output=True, text=True)
    out = proc.stdout + proc.stderr
    problems = [] if proc.returncode == 0 else [f"msgfmt refuses {path}: {out.strip()}"]
    if re.search(r"fuzzy|untranslated", out):
        problems.append(f"msgfmt counts untranslated or fuzzy texts in {path}: {out.strip()}")
    return problems


class Catalogues(unittest.TestCase):
    def test_the_template_is_what_the_sources_mark(self):
        with tempfile.TemporaryDirectory() as tmp:
            fresh = os.path.join(tmp, "fresh.pot")
            catalogue.make_pot(fresh, SOURCE_DIR)
            now = {e.key for e in catalogue.read_po(fresh)}
        kept = {e.key for e in catalogue.read_po(catalogue.TEMPLATE)}
        self.assertTrue(now, "xgettext found no texts at all")
        self.assertEqual(sorted(now - kept, key=str), [],
                         "texts missing from po/talvo-water.pot: "
                         "cmake --build <build dir> --target talvo-pot, then translate them")
        self.assertEqual(sorted(kept - now, key=str), [],
                         "texts in po/talvo-water.pot the sources no longer have: "
                         "cmake --build <build dir> --target talvo-pot")

    def test_every_language_translates_every_text(self):
        template = catalogue.read_po(catalogue.TEMPLATE)
        self.assertIn("fa", catalogue.languages())
        for language in catalogue.languages():
            with self.subTest(language=language):
                path = os.path.join(catalogue.PO_DIR, language + ".po")
                problems = msgfmt_problems(path)
                problems += catalogue_problems(template, catalogue.read_po(path), language)
                self.assertEqual(problems, [])

    def test_the_checks_catch_what_they_are_for(self):
        """A catalogue with one fault of each kind: each is named."""
        pot = '''msgid ""
msgstr ""

msgid "Gone"
msgstr ""

msgid "Changed"
msgstr ""

msgid "Absent"
msgstr ""

msgid "_Reload"
msgstr ""

#, c-format
msgid "From %s"
msgstr ""

msgctxt "language tag"
msgid "en"
msgstr ""
'''
        po = '''msgid ""
msgstr ""
"Content-Type: text/plain; charset=UTF-8\\n"

#, fuzzy
msgid "Changed"
msgstr "تغییر"

msgid "Gone"
msgstr ""

msgid "_Reload"
msgstr "بارگذاری دوباره"

#, c-format
msgid "From %s"
msgstr "از %d"

msgctxt "language tag"
msgid "en"
msgstr "fa"

msgid "Old"
msgstr "کهنه"
'''
        with tempfile.TemporaryDirectory() as tmp:
            for name, text in (("t.pot", pot), ("fa.po", po)):
                with open(os.path.join(tmp, name), "w", encoding="utf-8") as f:
                    f.write(text)
            problems = catalogue_problems(catalogue.read_po(os.path.join(tmp, "t.pot")),
                                          catalogue.read_po(os.path.join(tmp, "fa.po")), "fa")
            problems += msgfmt_problems(os.path.join(tmp, "fa.po"))
        text = "\n".join(problems)
        for expected in ["'Changed': fuzzy", "'Gone': not translated", "'Absent': not in fa.po",
                         "'_Reload': 1 mnemonic", "'Old': in fa.po but no longer",
                         "msgfmt refuses"]:
            self.assertIn(expected, text)
        self.assertNotIn("'en'", text)  # a context keeps its entry apart, and it is translated

    def test_persian_spelling(self):
        cases = [
            ("می\u200cشود", []),
            ("نمی\u200cتوان", []),
            ("بارگیری\u200cها", []),
            ("میان دو صفحه", []),
            ("میزند", ["needs a zero width non-joiner"]),
            ("میشود", ["needs a zero width non-joiner"]),
            ("میخواهد", ["needs a zero width non-joiner"]),
            ("نمیتوان", ["needs a zero width non-joiner"]),
            ("باز می شود", ["written apart"]),
            ("دانلود\u200cها", ["after 'د', which joins nothing"]),
            ("\u200cصفحه", ["not between two letters"]),
            ("صفحه\u200c \u200c", ["not between two letters", "not between two letters"]),
            ("\u0643تاب", ["Arabic letter"]),
            ("\u064aک", ["Arabic letter"]),
            ("در حال بارگیری %s (%Id٪)", []),
            ("پس از %Illu از %Illu بایت", []),
            ("%d بایت", ["prints Latin digits"]),
            ("پس از %Illu از %llu بایت", ["prints Latin digits"]),
            ("(%Id%%)", ["Latin per-cent sign"]),
        ]
        for text, wanted in cases:
            with self.subTest(text=text):
                got = persian_problems(text)
                self.assertEqual(len(got), len(wanted), got)
                for w, g in zip(wanted, got):
                    self.assertIn(w, g)


if __name__ == "__main__":
    unittest.main()
