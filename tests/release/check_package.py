#!/usr/bin/env python3
"""Checks the release package.

Rules, each reported by name when broken:
  name       the file is velmo~-VERSION-win64.zip
  entries    exactly LICENSE, SHA256SUMS, velmo~.html and velmo~.qext64, in that (sorted)
             order, no folders: no velmo-render, no stand-in host, no tests
  fixed      every entry has the same time, Unix permissions rw-r--r-- and deflate compression
  contents   the module is the built one, byte for byte; LICENSE is the project's
  checksums  `sha256sum -c SHA256SUMS` in the unpacked package verifies every other entry
  page       the reference page is one well-formed XHTML document titled with the version,
             with the object's arguments, attributes, inlets and outlet, and every picture
             the README shows inlined (no reference to another file)

Usage: check_package.py ZIP --module FILE --license FILE --version X.Y.Z
                        [--expect-rejected RULE,...]
With --expect-rejected the check passes only if exactly the named rules are broken.
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree
import zipfile

sys.dont_write_bytecode = True  # nothing is written into the source tree
from rule_verdict import verdict  # noqa: E402

RULES = ["name", "entries", "fixed", "contents", "checksums", "page"]
ENTRIES = ["LICENSE", "SHA256SUMS", "velmo~.html", "velmo~.qext64"]
XHTML = "{http://www.w3.org/1999/xhtml}"
SVG = "{http://www.w3.org/2000/svg}"
PAGE_WORDS = ["Arguments", "Attributes", "Inlet 0", "Inlet 1", "Inlet 2", "Outlet 0"]
README = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "README.md")


def readme_pictures():
    """The distinct docs/*.svg pictures that the README shows."""
    with open(README, encoding="utf-8") as f:
        return set(re.findall(r"\]\((docs/[^)\s]+\.svg)\)", f.read()))


def check(path, module, license_file, version):
    broken = {}
    if os.path.basename(path) != f"velmo~-{version}-win64.zip":
        broken["name"] = f"named {os.path.basename(path)}"
    with zipfile.ZipFile(path) as z:
        infos = z.infolist()
        names = [i.filename for i in infos]
        if names != ENTRIES:
            broken["entries"] = f"entries {names}"
        odd = [i.filename for i in infos
               if i.date_time != infos[0].date_time or i.create_system != 3
               or i.external_attr >> 16 != 0o100644 or i.compress_type != zipfile.ZIP_DEFLATED]
        if odd:
            broken["fixed"] = f"times, permissions or compression differ for {odd}"
        content = {n: z.read(n) for n in names}

    problems = []
    for name, source in (("velmo~.qext64", module), ("LICENSE", license_file)):
        with open(source, "rb") as f:
            if content.get(name) != f.read():
                problems.append(f"{name} is not {source}")
    if problems:
        broken["contents"] = "; ".join(problems)

    with tempfile.TemporaryDirectory() as unpacked:
        with zipfile.ZipFile(path) as z:
            z.extractall(unpacked)
        run = subprocess.run(["sha256sum", "-c", "SHA256SUMS"], cwd=unpacked,
                             capture_output=True, text=True)
        verified = sorted(line.rsplit(":", 1)[0] for line in run.stdout.splitlines()
                          if line.endswith(": OK"))
        wanted = sorted(n for n in names if n != "SHA256SUMS")
        if run.returncode != 0 or verified != wanted:
            broken["checksums"] = f"sha256sum -c: status {run.returncode}, verified {verified}: {run.stderr.strip()}"

    page = content.get("velmo~.html", b"")
    try:
        root = ElementTree.fromstring(page)
        title = root.find(f"{XHTML}head/{XHTML}title")
        text = "".join(root.itertext())
        problems = []
        if title is None or version not in (title.text or ""):
            problems.append("the title does not name the version")
        problems += [f"no {w!r}" for w in PAGE_WORDS if w not in text]
        pictures = root.findall(f".//{SVG}svg")
        shown = len(readme_pictures())
        if len(pictures) != shown:
            problems.append(f"{len(pictures)} inlined pictures, not the README's {shown}")
        linked = [e.tag for e in root.iter() if {"src", "href"} & set(e.attrib)]
        if linked:
            problems.append(f"refers to other files from {linked}")
        if problems:
            broken["page"] = "; ".join(problems)
    except ElementTree.ParseError as e:
        broken["page"] = f"not well-formed: {e}"
    return broken


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("package")
    for option in ("--module", "--license", "--version"):
        parser.add_argument(option, required=True)
    parser.add_argument("--expect-rejected", default=None, help="comma-separated rules")
    args = parser.parse_args()
    try:
        broken = check(args.package, args.module, args.license, args.version)
    except (OSError, zipfile.BadZipFile) as e:
        print(f"FAIL: {args.package}: {e}", file=sys.stderr)
        return 1
    return verdict(args.package, RULES, broken, args.expect_rejected, "every rule holds")

if __name__ == "__main__":
    sys.exit(main())
