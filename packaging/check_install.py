#!/usr/bin/env python3
"""Checks the program's install and its Debian package, from a finished build.

  check_install.py install --build <dir> ...   cmake --install into a temporary
      prefix; checks the executable, the desktop entry (desktop-file-validate),
      the icons (every size, a square PNG of that size) and the AppStream
      metainfo (appstreamcli validate --no-net, release = version).
  check_install.py deb --build <dir> ...       cpack -G DEB into a temporary
      folder; checks the package's fields (Depends from the linked libraries),
      that it carries no maintainer scripts, and its file list, then unpacks it
      with dpkg -x and checks the files as above.
  check_install.py refuse --build <dir> ...    cpack of a test-hook build must
      fail and say why, making no package.

install and deb check a release build: the executable is stripped and holds
no test hook's name. Nothing is built: each runs on what the build made; a
build that is not there is skipped (exit 77). Prints the failures and exits 1
when there are any.
"""
import argparse
import configparser
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

failures = []


def fail(text):
    failures.append(text)
    print("FAIL: " + text)


def run(argv, **kw):
    return subprocess.run(argv, capture_output=True, text=True, timeout=240, **kw)


def png_size(path):
    """(width, height) of a PNG file, or None when it is not one."""
    with open(path, "rb") as f:
        head = f.read(24)
    if len(head) < 24 or head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", head[16:24])


# The environment settings that only test-hook builds read; a release program
# names none of them.
TEST_HOOK_PREFIX = b"VEMO_TEST_"


def check_release_program(exe):
    """A release program: stripped, and without the test hooks."""
    with open(exe, "rb") as f:
        image = f.read()
    if TEST_HOOK_PREFIX in image:
        at = image.index(TEST_HOOK_PREFIX)
        name = image[at:at + 40].split(b"\0")[0].decode("ascii", "replace")
        fail(f"{exe} holds the test hook name {name}: a test-hook build was installed")
    sections = run(["readelf", "--section-headers", "--wide", exe]).stdout
    if re.search(r"\s\.symtab\s", sections) or re.search(r"\s\.debug_info\s", sections):
        fail(f"{exe} is not stripped (it has a symbol table or debug information)")


def check_tree(root, args, bindir="bin"):
    """The installed files under `root` (the prefix)."""
    ident = args.identifier
    exe = os.path.join(root, bindir, args.executable)
    if not (os.path.isfile(exe) and os.access(exe, os.X_OK)):
        fail(f"no executable {exe}")
    else:
        check_release_program(exe)

    entry = os.path.join(root, "share/applications", ident + ".desktop")
    if not os.path.isfile(entry):
        fail(f"no desktop entry {entry}")
    else:
        result = run(["desktop-file-validate", entry])
        if result.returncode != 0 or result.stdout.strip():
            fail(f"desktop-file-validate {entry}:\n{result.stdout}{result.stderr}")
        parser = configparser.RawConfigParser(interpolation=None)
        parser.optionxform = str
        parser.read(entry, encoding="utf-8")
        group = parser["Desktop Entry"] if parser.has_section("Desktop Entry") else {}
        expect = {
            "Type": "Application",
            "Icon": ident,
            "MimeType": f"x-scheme-handler/{args.scheme};",
            "Exec": f"{args.executable} %u",
        }
        for key, value in expect.items():
            if group.get(key) != value:
                fail(f"desktop entry {key}={group.get(key)!r}, expected {value!r}")
        for key in ("Name", "Comment", "Categories", "StartupWMClass"):
            if not group.get(key):
                fail(f"desktop entry without {key}")
        if group.get("NoDisplay", "false") != "false":
            fail("the installed entry is hidden from launchers")

    for size in args.sizes:
        icon = os.path.join(root, f"share/icons/hicolor/{size}x{size}/apps/{ident}.png")
        if not os.path.isfile(icon):
            fail(f"no icon {icon}")
            continue
        got = png_size(icon)
        if got != (size, size):
            fail(f"{icon} is {got}, expected a {size}x{size} PNG")

    metainfo = os.path.join(root, "share/metainfo", ident + ".metainfo.xml")
    if not os.path.isfile(metainfo):
        fail(f"no metainfo {metainfo}")
    else:
        result = run(["appstreamcli", "validate", "--no-net", "--pedantic", metainfo])
        if result.returncode != 0:
            fail(f"appstreamcli validate {metainfo}:\n{result.stdout}{result.stderr}")
        component = ET.parse(metainfo).getroot()
        if component.findtext("id") != ident:
            fail(f"metainfo id {component.findtext('id')!r}")
        launchable = component.find("launchable")
        if launchable is None or launchable.text != ident + ".desktop":
            fail("metainfo launchable is not the desktop entry")
        for tag in ("summary", "description", "content_rating"):
            if component.find(tag) is None:
                fail(f"metainfo without {tag}")
        releases = [r.get("version") for r in component.iter("release")]
        if not releases or releases[0] != args.version:
            fail(f"metainfo releases {releases}, the newest must be {args.version}")


def check_install(args):
    with tempfile.TemporaryDirectory() as tmp:
        prefix = os.path.join(tmp, "prefix")
        result = run(["cmake", "--install", args.build, "--strip", "--prefix", prefix])
        if result.returncode != 0:
            fail(f"cmake --install failed:\n{result.stdout}{result.stderr}")
            return
        check_tree(prefix, args)
        # Exactly these files, nothing else.
        installed = sorted(os.path.relpath(os.path.join(d, f), prefix)
                           for d, _, files in os.walk(prefix) for f in files)
        expected = sorted(
            [f"bin/{args.executable}",
             f"share/applications/{args.identifier}.desktop",
             f"share/metainfo/{args.identifier}.metainfo.xml"] +
            [f"share/icons/hicolor/{s}x{s}/apps/{args.identifier}.png" for s in args.sizes])
        if installed != expected:
            fail(f"installed files {installed}, expected {expected}")


def deb_field(deb, field):
    result = run(["dpkg-deb", "--field", deb, field])
    return result.stdout.strip()


def check_deb(args):
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "out")
        # The package's own work folder goes to the temporary folder too.
        result = run(["cpack", "-G", "DEB", "--config", os.path.join(args.build, "CPackConfig.cmake"),
                      "-B", out])
        if result.returncode != 0:
            fail(f"cpack failed:\n{result.stdout}{result.stderr}")
            return
        debs = [f for f in os.listdir(out) if f.endswith(".deb")]
        if len(debs) != 1:
            fail(f"cpack made {debs}, expected one .deb")
            return
        deb = os.path.join(out, debs[0])
        if not re.fullmatch(rf"{re.escape(args.package)}_{re.escape(args.version)}_\w+\.deb", debs[0]):
            fail(f"package file name {debs[0]}")
        if deb_field(deb, "Package") != args.package:
            fail(f"Package: {deb_field(deb, 'Package')}")
        if deb_field(deb, "Version") != args.version:
            fail(f"Version: {deb_field(deb, 'Version')}")
        depends = [d.strip() for d in deb_field(deb, "Depends").split(",") if d.strip()]
        names = {re.split(r"[ (]", d)[0] for d in depends}
        # The linked libraries, found by dpkg-shlibdeps, and the desktop tools.
        for wanted in ("libc6", "libgtk-3-0", "libwebkit2gtk-4.1-0", "libsodium23", "libsecret-1-0",
                       "xdg-utils"):
            if wanted not in names:
                fail(f"Depends lacks {wanted}: {depends}")

        control = os.path.join(tmp, "control")
        run(["dpkg-deb", "--control", deb, control])
        scripts = sorted(f for f in os.listdir(control)
                         if f in ("preinst", "postinst", "prerm", "postrm", "triggers"))
        if scripts:
            fail(f"maintainer scripts {scripts}: the desktop's file triggers do their work")

        contents = run(["dpkg-deb", "--contents", deb]).stdout
        paths = sorted(line.split()[-1].lstrip(".") for line in contents.splitlines()
                       if not line.startswith("d"))
        expected = sorted(
            [f"/usr/bin/{args.executable}",
             f"/usr/share/applications/{args.identifier}.desktop",
             f"/usr/share/metainfo/{args.identifier}.metainfo.xml"] +
            [f"/usr/share/icons/hicolor/{s}x{s}/apps/{args.identifier}.png" for s in args.sizes])
        if paths != expected:
            fail(f"package files {paths}, expected {expected}")

        root = os.path.join(tmp, "root")
        result = run(["dpkg", "-x", deb, root])
        if result.returncode != 0:
            fail(f"dpkg -x failed:\n{result.stderr}")
            return
        check_tree(os.path.join(root, "usr"), args)
        exe = os.path.join(root, "usr/bin", args.executable)
        mode = os.stat(exe).st_mode & 0o7777 if os.path.exists(exe) else 0
        if mode != 0o755:
            fail(f"{exe} has mode {oct(mode)}, expected 0755")


def check_refused(args):
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "out")
        result = run(["cpack", "-G", "DEB", "--config", os.path.join(args.build, "CPackConfig.cmake"),
                      "-B", out])
        made = [f for d, _, files in os.walk(out) for f in files if f.endswith(".deb")]
        text = result.stdout + result.stderr
        if result.returncode == 0 or made:
            fail(f"cpack packaged a test-hook build: {made}\n{text}")
        elif "test-hook build" not in text:
            fail(f"cpack failed without saying it refuses a test-hook build:\n{text}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("what", choices=["install", "deb", "refuse"])
    parser.add_argument("--build", required=True)
    parser.add_argument("--identifier", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--package", required=True)
    parser.add_argument("--executable", required=True)
    parser.add_argument("--scheme", required=True)
    parser.add_argument("--sizes", required=True, type=lambda s: [int(x) for x in s.split(",")])
    args = parser.parse_args()
    for tool in ("desktop-file-validate", "appstreamcli", "dpkg-deb", "readelf"):
        if shutil.which(tool) is None:
            fail(f"{tool} is not installed (scripts/setup installs it)")
    if not os.path.isfile(os.path.join(args.build, "CPackConfig.cmake")):
        print(f"SKIP: no build in {args.build}: scripts/package --build-only makes the release build")
        return 77
    if not failures:
        {"install": check_install, "deb": check_deb, "refuse": check_refused}[args.what](args)
    if failures:
        print(f"{len(failures)} failure(s)")
        return 1
    print("OK")
    return 0


if __name__ == "__main__":
    sys.exit(main())
