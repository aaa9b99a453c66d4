#!/usr/bin/env python3
"""The Debian package as dpkg and a desktop see it: its name and control fields, the libraries
it depends on, the files it unpacks to, its copyright file, changelog and manual page, and the
desktop entry and AppStream metainfo in it.

    test_package.py --deb-dir DIR --build-dir BUILD --source-dir SOURCE --maker MAKER
                    --maintainer MAINTAINER --homepage URL [unittest args]

DIR holds the one .deb and its dpkg-deb -x unpacking in DIR/unpacked (make_package.cmake);
BUILD is the build tree it was made from.
"""

import configparser
import datetime
import email.utils
import glob
import gzip
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

APP_ID = "io.talvo.desktop.water"
SUMMARY = "Talvo water and desalination panel in a window of its own"
TITLE = "\u0622\u0628 \u0648 \u0646\u0645\u06a9\u200c\u0632\u062f\u0627\u06cc\u06cc"
DESKTOP = f"usr/share/applications/{APP_ID}.desktop"
METAINFO = f"usr/share/metainfo/{APP_ID}.metainfo.xml"
DOCS = "usr/share/doc/talvo-water"
MANUAL = "usr/share/man/man1/talvo-water.1.gz"
CATALOGUE = "usr/share/locale/fa/LC_MESSAGES/talvo-water.mo"

ARGS = {"deb_dir": None, "build_dir": None, "source_dir": None, "maker": None,
        "maintainer": None, "homepage": None}


def run(*cmd, check=True):
    proc = subprocess.run(cmd, capture_output=True, text=True)
    if check and proc.returncode != 0:
        raise AssertionError(f"{' '.join(cmd)} exited {proc.returncode}: {proc.stderr}")
    return proc


def package_names(field):
    """The package names of a Depends-style field, alternatives included, versions dropped."""
    names = set()
    for item in field.split(","):
        for alt in item.split("|"):
            name = re.match(r"\s*([a-z0-9][a-z0-9+.-]*)", alt)
            if name:
                names.add(name.group(1))
    return names


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(26)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        raise AssertionError(f"{path} is not a PNG")
    width, height = struct.unpack(">II", head[16:24])
    return width, height


def build_time(build_dir):
    """The build tree's time (SOURCE_DATE_EPOCH or its first configure), as UTC."""
    with open(os.path.join(build_dir, "CMakeCache.txt"), encoding="utf-8") as f:
        seconds = re.search(r"^TALVO_BUILD_TIME:INTERNAL=([0-9]+)$", f.read(), re.M).group(1)
    return datetime.datetime.fromtimestamp(int(seconds), datetime.timezone.utc)


def library_owner(soname, resolved):
    """The installed package that ships the library the dynamic loader picks."""
    candidates = {resolved, os.path.realpath(resolved)}
    for path in list(candidates):
        # Merged /usr: a library may be registered under either spelling of its folder.
        if path.startswith("/usr/"):
            candidates.add(path[len("/usr"):])
        else:
            candidates.add("/usr" + path)
    for path in sorted(candidates):
        proc = run("dpkg", "-S", path, check=False)
        if proc.returncode == 0:
            return proc.stdout.split(":", 1)[0].strip()
    raise AssertionError(f"no installed package owns {soname} ({sorted(candidates)})")


class DebianPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        debs = glob.glob(os.path.join(ARGS["deb_dir"], "*.deb"))
        if len(debs) != 1:
            raise AssertionError(f"expected one .deb in {ARGS['deb_dir']}, found {debs}")
        cls.deb = debs[0]
        cls.root = os.path.join(ARGS["deb_dir"], "unpacked")
        cls.arch = run("dpkg", "--print-architecture").stdout.strip()
        cls.fields = {}
        for line in run("dpkg-deb", "-f", cls.deb).stdout.splitlines():
            if line and not line[0].isspace():
                key, _, value = line.partition(":")
                cls.fields[key] = value.strip()
        cls.description = run("dpkg-deb", "-f", cls.deb, "Description").stdout

    def path(self, relative):
        return os.path.join(self.root, relative)

    def test_file_name_and_control_fields(self):
        self.assertEqual(os.path.basename(self.deb), f"talvo-water_1.0.0_{self.arch}.deb")
        for field, expected in [("Package", "talvo-water"), ("Version", "1.0.0"),
                                ("Architecture", self.arch), ("Maintainer", ARGS["maintainer"]),
                                ("Homepage", ARGS["homepage"])]:
            self.assertEqual(self.fields.get(field), expected, field)
        self.assertEqual(self.description.splitlines()[0], SUMMARY)
        self.assertGreater(len(self.description.splitlines()), 1, "no long description")
        self.assertEqual(package_names(self.fields.get("Recommends", "")),
                         {"speech-dispatcher", "xdg-utils"})

    def test_depends_on_a_font_with_persian_letters(self):
        # One Depends item names the fonts: any one of them will do.
        items = [item.strip() for item in self.fields.get("Depends", "").split(",")]
        fonts = [item for item in items if item.startswith("fonts-")]
        self.assertEqual(fonts, ["fonts-dejavu-core | fonts-noto-core | fonts-farsiweb"],
                         self.fields.get("Depends"))
        # Those installed here cover Persian, as fontconfig judges a font's languages.
        if shutil.which("fc-query") is None:
            return
        for name in package_names(fonts[0]):
            listed = run("dpkg-query", "-L", name, check=False)
            if listed.returncode != 0:
                continue  # not installed here
            files = [f for f in listed.stdout.splitlines() if f.endswith((".ttf", ".otf"))]
            langs = set()
            for f in files:
                langs |= set(run("fc-query", "--format", "%{lang}|", f).stdout.split("|"))
            self.assertIn("fa", langs, f"{name} has no font with Persian letters")

    def test_depends_on_every_library_the_binary_loads(self):
        depends = package_names(self.fields.get("Depends", ""))
        # The libraries the program is built on, by their Debian 12 package names.
        for name in ["libgtk-3-0", "libwebkit2gtk-4.1-0", "libbrotli1", "libsodium23",
                     "libicu72"]:
            self.assertIn(name, depends)
        binary = self.path("usr/bin/talvo-water")
        needed = re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]",
                            run("readelf", "-d", binary).stdout)
        self.assertIn("libwebkit2gtk-4.1.so.0", needed)
        resolved = dict(re.findall(r"^\s*(\S+) => (/\S+)", run("ldd", binary).stdout, re.M))
        for soname in needed:
            self.assertIn(soname, resolved, f"ldd does not resolve {soname}")
            owner = library_owner(soname, resolved[soname])
            self.assertIn(owner, depends, f"{soname} comes from {owner}, not in Depends")

    def test_apt_can_install_it_with_what_it_recommends(self):
        # Only a simulation: apt resolves every Depends and Recommends name against the
        # system's packages and lists, so a misspelt or unknown name fails here.
        proc = run("apt-get", "install", "--simulate", "-o", "Debug::NoLocking=1",
                   os.path.abspath(self.deb), check=False)
        self.assertEqual(proc.returncode, 0, proc.stdout[-3000:] + proc.stderr)
        configured = set(re.findall(r"^Conf (\S+) ", proc.stdout, re.M))
        self.assertIn("talvo-water", configured, proc.stdout[-3000:])
        for name in package_names(self.fields.get("Recommends", "")):
            installed = run("dpkg-query", "-W", "-f=${Status}", name, check=False)
            self.assertTrue(name in configured or "ok installed" in installed.stdout,
                            f"apt would not install {name}, and it is not installed "
                            "(are apt's package lists there? apt-get update)")

    def test_the_program_names_itself_as_the_package_installs_it(self):
        # The command name compiled into the program and the binary the package installs agree,
        # and so do the versions; no display is needed to ask.
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        proc = subprocess.run([self.path("usr/bin/talvo-water"), "--version"],
                              capture_output=True, text=True, env=env, timeout=30)
        self.assertEqual((proc.returncode, proc.stderr), (0, ""))
        self.assertEqual(proc.stdout, f"talvo-water {self.fields['Version']}\n")

    def test_unpacks_to_the_program_and_its_desktop_files_only(self):
        files = set()
        for folder, _, names in os.walk(self.root):
            for name in names:
                files.add(os.path.relpath(os.path.join(folder, name), self.root))
        icons = {f"usr/share/icons/hicolor/{s}/apps/{APP_ID}.png"
                 for s in ["32x32", "48x48", "64x64", "128x128", "256x256", "512x512"]}
        documents = {f"{DOCS}/copyright", f"{DOCS}/changelog.gz", MANUAL}
        self.assertEqual(files, {"usr/bin/talvo-water", DESKTOP, METAINFO, CATALOGUE} | icons |
                         documents)
        binary = self.path("usr/bin/talvo-water")
        self.assertTrue(os.access(binary, os.X_OK))
        sections = run("readelf", "-S", "-W", binary).stdout
        self.assertIsNone(re.search(r"\]\s+\.symtab\s", sections),
                          "the packaged program keeps its symbol table: not stripped")
        # The default flavour, not a test one: its panel URL is the real one.
        with open(binary, "rb") as f:
            self.assertIn(b"https://app.talvo.io/app/water?standalone=1", f.read())

    def test_cmake_install_lays_out_the_same_files_under_its_prefix(self):
        packaged = set()
        usr = self.path("usr")
        for folder, _, names in os.walk(usr):
            packaged |= {os.path.relpath(os.path.join(folder, n), usr) for n in names}
        with tempfile.TemporaryDirectory() as prefix:
            run("cmake", "--install", ARGS["build_dir"], "--prefix", prefix)
            for relative in sorted(packaged):
                installed = os.path.join(prefix, relative)
                self.assertTrue(os.path.isfile(installed), f"cmake --install gave no {relative}")
                if not relative.startswith("bin/"):  # the package's program is stripped
                    with open(installed, "rb") as a, open(os.path.join(usr, relative), "rb") as b:
                        self.assertEqual(a.read(), b.read(), relative)

    def test_icons_are_drawn_at_the_size_of_their_folder(self):
        for path in glob.glob(self.path("usr/share/icons/hicolor/*/apps/*.png")):
            folder = path.split(os.sep)[-3]
            width, height = png_size(path)
            self.assertEqual(f"{width}x{height}", folder, path)

    def test_copyright_changelog_and_manual_page(self):
        with open(self.path(f"{DOCS}/copyright"), encoding="utf-8") as f:
            copyright_text = f.read()
        when = build_time(ARGS["build_dir"])
        # Machine-readable, naming the maker as the holder of all rights.
        self.assertTrue(copyright_text.startswith(
            "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"))
        self.assertIn(f"\nCopyright: {when.year} {ARGS['maker']}\n", copyright_text)
        self.assertIn("\n All rights reserved.\n", copyright_text)

        with gzip.open(self.path(f"{DOCS}/changelog.gz"), "rt", encoding="utf-8") as f:
            changelog = f.read()
        self.assertEqual(changelog.splitlines()[0],
                         f"talvo-water ({self.fields['Version']}) unstable; urgency=medium")
        trailer = re.search(r"^ -- (.+)  (.+)$", changelog, re.M)
        self.assertEqual(trailer.group(1), ARGS["maintainer"])
        self.assertEqual(email.utils.parsedate_to_datetime(trailer.group(2)), when)

        # man renders it without a complaint from groff, under the program's name.
        proc = run("man", "--warnings", "-l", "-P", "cat", self.path(MANUAL), check=False)
        self.assertEqual((proc.returncode, proc.stderr), (0, ""))
        self.assertIn("talvo-water - Talvo water and desalination panel", proc.stdout)
        self.assertIn(f"talvo-water {self.fields['Version']}", proc.stdout)
        files = proc.stdout[proc.stdout.index("\nFILES\n"):proc.stdout.index("\nSEE ALSO\n")]
        for where in ["~/.config/io.talvo.desktop.water/window.ini", "~/Downloads/",
                      "$TMPDIR/talvo-update/"]:
            self.assertIn(where, files)

    def test_desktop_entry(self):
        proc = run("desktop-file-validate", self.path(DESKTOP), check=False)
        self.assertEqual((proc.returncode, proc.stdout + proc.stderr), (0, ""))
        parser = configparser.ConfigParser(interpolation=None)
        parser.optionxform = str  # keys are case-sensitive
        parser.read(self.path(DESKTOP), encoding="utf-8")
        entry = parser["Desktop Entry"]
        for key, expected in [("Type", "Application"), ("Name", "Talvo-water"),
                              ("Name[fa]", TITLE), ("Comment", SUMMARY), ("Icon", APP_ID),
                              ("Terminal", "false")]:
            self.assertEqual(entry.get(key), expected, key)
        # The Persian texts use the title's wording, zero width non-joiner included.
        for key in ["GenericName[fa]", "Comment[fa]"]:
            self.assertIn(TITLE, entry.get(key, ""), key)
        self.assertTrue(entry.get("Categories"), "no Categories")
        # Found by the words its users type, in English and in Persian.
        self.assertIn("desalination", entry.get("Keywords", "").split(";"))
        self.assertIn(f"\u0646\u0645\u06a9\u200c\u0632\u062f\u0627\u06cc\u06cc",
                      entry.get("Keywords[fa]", "").split(";"))
        self.assertTrue(entry.get("StartupWMClass"), "no StartupWMClass")
        # What it runs and shows are in the package itself.
        program = entry["Exec"].split()[0]
        self.assertTrue(os.access(self.path(os.path.join("usr/bin", program)), os.X_OK),
                        f"Exec names {program}, which the package does not install")
        self.assertTrue(glob.glob(self.path(f"usr/share/icons/hicolor/*/apps/{entry['Icon']}.png")),
                        f"no hicolor icon named {entry['Icon']}")

    def test_appstream_metainfo(self):
        # Not even a pedantic hint.
        proc = run("appstreamcli", "validate", "--no-net", "--strict", "--pedantic",
                   self.path(METAINFO), check=False)
        self.assertEqual((proc.returncode, proc.stdout.strip()),
                         (0, "\u2714 Validation was successful."), proc.stderr)
        component = ET.parse(self.path(METAINFO)).getroot()
        self.assertEqual(component.get("type"), "desktop-application")
        self.assertEqual(component.findtext("id"), APP_ID)
        self.assertEqual(component.findtext("summary"), SUMMARY)
        lang = "{http://www.w3.org/XML/1998/namespace}lang"
        self.assertIn(TITLE, component.find(f"summary[@{lang}='fa']").text)
        self.assertEqual(component.findtext("developer_name"), ARGS["maker"])
        launchable = component.find("launchable")
        self.assertEqual(launchable.get("type"), "desktop-id")
        self.assertEqual("usr/share/applications/" + launchable.text, DESKTOP)
        self.assertEqual([b.text for b in component.iter("binary")], ["talvo-water"])
        self.assertEqual([(r.get("version"), r.get("date")) for r in component.iter("release")],
                         [(self.fields["Version"], build_time(ARGS["build_dir"]).date().isoformat())])
        self.assertEqual(component.findtext("url[@type='homepage']"), ARGS["homepage"])
        # The licence is the one the copyright file names.
        with open(self.path(f"{DOCS}/copyright"), encoding="utf-8") as f:
            licence = re.search(r"^License: (\S+)$", f.read(), re.M).group(1)
        self.assertEqual(component.findtext("project_license"), licence)
        # The screenshot's size is that of the committed picture it is published from.
        image = component.find("screenshots/screenshot/image")
        self.assertTrue(image.text.startswith("https://"), image.text)
        size = png_size(os.path.join(ARGS["source_dir"], "packaging", "screenshot.png"))
        self.assertEqual((int(image.get("width")), int(image.get("height"))), size)


def main():
    argv = sys.argv[1:]
    rest = []
    while argv:
        a = argv.pop(0)
        if a == "--deb-dir" and argv:
            ARGS["deb_dir"] = argv.pop(0)
        elif a == "--build-dir" and argv:
            ARGS["build_dir"] = argv.pop(0)
        elif a == "--source-dir" and argv:
            ARGS["source_dir"] = argv.pop(0)
        elif a == "--maker" and argv:
            ARGS["maker"] = argv.pop(0)
        elif a == "--maintainer" and argv:
            ARGS["maintainer"] = argv.pop(0)
        elif a == "--homepage" and argv:
            ARGS["homepage"] = argv.pop(0)
        else:
            rest.append(a)
    if None in ARGS.values():
        sys.exit("usage: test_package.py --deb-dir DIR --build-dir BUILD --source-dir SOURCE "
                 "--maker MAKER --maintainer MAINTAINER --homepage URL [unittest args]")
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
