#!/usr/bin/env python3
"""Checks the release package.

Rules, each reported by name when broken:
  name       the file is velmo~-VERSION-win64.zip
  entries    exactly the folder velmo~-VERSION-win64/ and in it LICENSE, README.txt,
             SHA256SUMS, velmo~.html and velmo~.qext64, in that (sorted) order: nothing
             outside the folder, no velmo-render, no stand-in host, no tests
  fixed      every entry has the same time and Unix permissions (rw-r--r--, the folder
             rwxr-xr-x), every file deflate compression
  contents   the module is the built one, byte for byte; LICENSE is the project's
  checksums  `sha256sum -c SHA256SUMS` in the unpacked folder verifies every other file
  note       README.txt is plain text with Windows line endings (CRLF) that names the
             version, the module, where it goes, how to check SHA256SUMS and the licence
  page       the reference page is one well-formed XHTML document titled with the version,
             whose Content-Security-Policy allows nothing by default and no script but its own
             by their hashes (none from a file), with the object's arguments, attributes,
             inlets and outlet, no
             markup or build comment as text, and every picture of docs/shapes.txt inlined
             (no reference to another file; links only within the page)

Usage: check_package.py ZIP --module FILE --license FILE --version X.Y.Z
                        [--expect-rejected RULE,...]
With --expect-rejected the check passes only if exactly the named rules are broken.
"""
import argparse
import base64
import hashlib
import os
import re
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree
import zipfile

sys.dont_write_bytecode = True  # nothing is written into the source tree
from rule_verdict import verdict  # noqa: E402

RULES = ["name", "entries", "fixed", "contents", "checksums", "note", "page"]
FILES = ["LICENSE", "README.txt", "SHA256SUMS", "velmo~.html", "velmo~.qext64"]
XHTML = "{http://www.w3.org/1999/xhtml}"
SVG = "{http://www.w3.org/2000/svg}"
PAGE_WORDS = ["Arguments", "Attributes", "Inlet 0", "Inlet 1", "Inlet 2", "Outlet 0"]
NOTE_WORDS = ["velmo~.qext64", "a folder that the host searches", "sha256sum -c SHA256SUMS",
              "LICENSE", "MIT License"]
# Markdown, tags or comments that a reader would see as text.
MARKUP = re.compile(r"<[a-zA-Z/!]|-->|\*\*|`|\]\(")
SHAPES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "docs",
                      "shapes.txt")


def shape_pictures():
    """The number of pictures that docs/shapes.txt lists."""
    with open(SHAPES, encoding="utf-8") as f:
        return len(re.findall(r"^name: ", f.read(), re.MULTILINE))


def script_problems(root, page):
    """The page's scripts against its policy: default-src 'none', and every script that runs
    (any without a type other than JavaScript) allowed by the sha256 of its text as written."""
    problems = []
    policies = [m.get("content", "") for m in root.iter(f"{XHTML}meta")
                if m.get("http-equiv", "").lower() == "content-security-policy"]
    if len(policies) != 1 or "default-src 'none'" not in policies[0]:
        return [f"no single Content-Security-Policy with default-src 'none': {policies}"]
    allowed = re.search(r"script-src([^;]*)", policies[0])
    allowed = allowed.group(1).split() if allowed else []
    if root.findall(f".//{SVG}script") or any(e.get("src") for e in root.iter(f"{XHTML}script")):
        problems.append("a script in a picture or from a file")
    text = page.decode("utf-8", "replace")
    for attributes, body in re.findall(r"<script([^>]*)>(.*?)</script>", text, re.DOTALL):
        kind = re.search(r'type="([^"]*)"', attributes)
        if kind and kind.group(1) not in ("text/javascript", "module"):
            continue
        digest = base64.b64encode(hashlib.sha256(body.encode("utf-8")).digest()).decode("ascii")
        if f"'sha256-{digest}'" not in allowed:
            problems.append(f"a script the policy does not allow ({body[:30]!r}...)")
    return problems


def check(path, module, license_file, version):
    broken = {}
    folder = f"velmo~-{version}-win64/"
    if os.path.basename(path) != f"velmo~-{version}-win64.zip":
        broken["name"] = f"named {os.path.basename(path)}"
    with zipfile.ZipFile(path) as z:
        infos = z.infolist()
        names = [i.filename for i in infos]
        if names != [folder] + [folder + n for n in FILES]:
            broken["entries"] = f"entries {names}"
        odd = [i.filename for i in infos
               if i.date_time != infos[0].date_time or i.create_system != 3
               or (i.external_attr >> 16 != 0o040755 if i.is_dir() else
                   i.external_attr >> 16 != 0o100644 or i.compress_type != zipfile.ZIP_DEFLATED)]
        if odd:
            broken["fixed"] = f"times, permissions or compression differ for {odd}"
        content = {n[len(folder):]: z.read(n) for n in names
                   if n.startswith(folder) and not n.endswith("/")}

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
        if not os.path.isdir(os.path.join(unpacked, folder)):
            broken["checksums"] = f"no folder {folder} to check in"
        else:
            run = subprocess.run(["sha256sum", "-c", "SHA256SUMS"],
                                 cwd=os.path.join(unpacked, folder), capture_output=True, text=True)
            verified = sorted(line.rsplit(":", 1)[0] for line in run.stdout.splitlines()
                              if line.endswith(": OK"))
            wanted = sorted(n for n in content if n != "SHA256SUMS")
            if run.returncode != 0 or verified != wanted:
                broken["checksums"] = (f"sha256sum -c: status {run.returncode}, verified "
                                       f"{verified}: {run.stderr.strip()}")

    try:
        raw = content.get("README.txt", b"").decode("utf-8")
        note = " ".join(raw.split())
        problems = [f"no {w!r}" for w in NOTE_WORDS + [version] if w not in note]
        if not raw.endswith("\r\n") or re.search(r"(?<!\r)\n|\r(?!\n)", raw):
            problems.append("a line that does not end in CRLF")
        if MARKUP.search(note):
            problems.append(f"markup: {MARKUP.search(note).group(0)!r}")
        if problems:
            broken["note"] = "; ".join(problems)
    except UnicodeDecodeError:
        broken["note"] = "not UTF-8 text"

    page = content.get("velmo~.html", b"")
    try:
        root = ElementTree.fromstring(page)
        title = root.find(f"{XHTML}head/{XHTML}title")
        text = "".join(root.itertext())
        problems = []
        if title is None or version not in (title.text or ""):
            problems.append("the title does not name the version")
        problems += [f"no {w!r}" for w in PAGE_WORDS if w not in text]
        shown = "".join(t for e in root.iter() if e.tag not in (f"{XHTML}style", f"{XHTML}script")
                        for t in (e.text, e.tail) if t)
        if MARKUP.search(shown):
            problems.append(f"markup as text: {MARKUP.search(shown).group(0)!r}")
        problems += script_problems(root, page)
        # The examples' pictures: every picture but the live section's plot.
        pictures = [p for p in root.iter(f"{SVG}svg") if p.get("id") not in ("live-plot", "object-box")]
        listed = shape_pictures()
        if len(pictures) != listed:
            problems.append(f"{len(pictures)} inlined pictures, not the {listed} of docs/shapes.txt")
        linked = [e.tag for e in root.iter()
                  for k, v in e.attrib.items() if k in ("src", "href") and not v.startswith("#")]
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
