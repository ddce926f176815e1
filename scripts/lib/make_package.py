#!/usr/bin/env python3
"""Writes the release package: a zip of the module, its reference page, the licence and a
checksum list, byte for byte the same for the same inputs.

The reference page is made from the README: its object section and its shapes section, with
the pictures they show inlined, as one self-contained XHTML page that any browser opens.

Entries are sorted by name, stored with one fixed time (the source date, in UTC) and the
permissions rw-r--r--, and compressed with one fixed level. The package is written under a
temporary name beside the output and renamed into place only when complete.

Usage: make_package.py --module FILE --readme README.md --license LICENSE --version X.Y.Z
                       --epoch SECONDS --output FILE.zip
"""
import argparse
import hashlib
import html
import os
import re
import sys
import time
import zipfile

PAGE_SECTIONS = ["The object, for patch authors", "The shapes"]
PAGE_NAME = "velmo~.html"
ZIP_EPOCH_MIN = 315532800  # 1980-01-01, the earliest time a zip entry can hold


class PackageError(Exception):
    pass


def sections(readme_text):
    """Level-2 sections of a Markdown text: title to the lines under it."""
    found = {}
    current = None
    for line in readme_text.splitlines():
        m = re.match(r"^## (.*)$", line)
        if m:
            current = m.group(1).strip()
            found[current] = []
        elif current is not None:
            found[current].append(line)
    return found


def inline(text, pictures):
    """Inline Markdown (code, bold, pictures, links) to XHTML; pictures come from pictures()."""
    out = []
    pos = 0
    pattern = re.compile(r"`([^`]+)`|\*\*(.+?)\*\*|!\[([^\]]*)\]\(([^)]+)\)|\[([^\]]+)\]\(([^)]+)\)")
    for m in pattern.finditer(text):
        out.append(html.escape(text[pos:m.start()], quote=False))
        if m.group(1) is not None:
            out.append(f"<code>{html.escape(m.group(1), quote=False)}</code>")
        elif m.group(2) is not None:
            out.append(f"<strong>{inline(m.group(2), pictures)}</strong>")
        elif m.group(4) is not None:
            out.append(pictures(m.group(4), m.group(3)))
        else:
            # Links to other files of the project do not travel with the page: keep the text.
            out.append(inline(m.group(5), pictures))
        pos = m.end()
    out.append(html.escape(text[pos:], quote=False))
    return "".join(out)


def block_html(lines, pictures):
    """Block Markdown (paragraphs, fenced code, bullet lists, tables) to XHTML."""
    out = []
    i = 0
    while i < len(lines):
        line = lines[i]
        if not line.strip():
            i += 1
        elif line.startswith("```"):
            j = i + 1
            while j < len(lines) and not lines[j].startswith("```"):
                j += 1
            out.append("<pre><code>" + html.escape("\n".join(lines[i + 1:j]), quote=False) +
                       "</code></pre>")
            i = j + 1
        elif line.startswith("|"):
            rows = []
            while i < len(lines) and lines[i].startswith("|"):
                cells = [c.strip() for c in lines[i].strip().strip("|").split("|")]
                if not all(re.fullmatch(r":?-+:?", c) for c in cells):
                    rows.append(cells)
                i += 1
            table = ["<table>"]
            for n, cells in enumerate(rows):
                tag = "th" if n == 0 else "td"
                table.append("<tr>" + "".join(f"<{tag}>{inline(c, pictures)}</{tag}>" for c in cells) + "</tr>")
            table.append("</table>")
            out.append("\n".join(table))
        elif line.startswith("- "):
            items = []
            while i < len(lines) and (lines[i].startswith("- ") or lines[i].startswith("  ")):
                if lines[i].startswith("- "):
                    items.append(lines[i][2:].strip())
                else:
                    items[-1] += " " + lines[i].strip()
                i += 1
            out.append("<ul>\n" + "\n".join(f"<li>{inline(t, pictures)}</li>" for t in items) + "\n</ul>")
        else:
            paragraph = []
            while i < len(lines) and lines[i].strip() and not lines[i].startswith(("```", "|", "- ")):
                paragraph.append(lines[i].strip())
                i += 1
            out.append(f"<p>{inline(' '.join(paragraph), pictures)}</p>")
    return "\n".join(out)


def reference_page(readme_path, version):
    readme_dir = os.path.dirname(os.path.abspath(readme_path))
    with open(readme_path, encoding="utf-8") as f:
        found = sections(f.read())

    def pictures(path, alt):
        if not path.endswith(".svg") or "://" in path:
            raise PackageError(f"{readme_path}: picture {path}: only project SVG files can be inlined")
        full = os.path.join(readme_dir, path)
        try:
            with open(full, encoding="utf-8") as f:
                svg = f.read()
        except OSError as e:
            raise PackageError(f"{readme_path}: picture {path}: {e.strerror}") from None
        svg = re.sub(r"<\?xml[^>]*\?>|<!DOCTYPE[^>]*>", "", svg).strip()
        if not svg.startswith("<svg"):
            raise PackageError(f"{readme_path}: picture {path}: not an SVG document")
        label = html.escape(alt, quote=True)
        return svg.replace("<svg", f'<svg role="img" aria-label="{label}"', 1)

    body = []
    for title in PAGE_SECTIONS:
        if title not in found:
            raise PackageError(f"{readme_path}: no section \"## {title}\"")
        body.append(f"<h2>{html.escape(title, quote=False)}</h2>")
        body.append(block_html(found[title], pictures))
    return f"""<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE html>
<html xmlns="http://www.w3.org/1999/xhtml" lang="en">
<head>
<meta charset="UTF-8"/>
<title>velmo~ {version}</title>
<style>
body {{ font-family: sans-serif; max-width: 62em; margin: 2em auto; padding: 0 1em; line-height: 1.45; }}
code, pre {{ font-family: monospace; background: #f3f3f3; }}
pre {{ padding: 0.6em; overflow-x: auto; }}
table {{ border-collapse: collapse; }}
td, th {{ border: 1px solid #ccc; padding: 0.4em; vertical-align: top; }}
svg {{ max-width: 100%; height: auto; }}
</style>
</head>
<body>
<h1>velmo~ {version}</h1>
{chr(10).join(body)}
</body>
</html>
"""


def write_package(entries, epoch, output):
    """entries: name to bytes. Written sorted, with fixed times and permissions."""
    stamp = time.gmtime(max(epoch, ZIP_EPOCH_MIN))[:6]
    partial = f"{output}.partial-{os.getpid()}"
    try:
        with zipfile.ZipFile(partial, "w") as z:
            for name in sorted(entries):
                info = zipfile.ZipInfo(name, date_time=stamp)
                info.create_system = 3  # Unix, so the permissions below are read as such
                info.external_attr = 0o100644 << 16
                info.compress_type = zipfile.ZIP_DEFLATED
                z.writestr(info, entries[name], compresslevel=9)
        os.replace(partial, output)
    finally:
        if os.path.exists(partial):
            os.remove(partial)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    for option in ("--module", "--readme", "--license", "--version", "--epoch", "--output"):
        parser.add_argument(option, required=True)
    args = parser.parse_args()
    try:
        if not re.fullmatch(r"[0-9]+", args.epoch):
            raise PackageError(f"--epoch {args.epoch}: not a whole number of seconds")
        files = {}
        for name, path in ((os.path.basename(args.module), args.module), ("LICENSE", args.license)):
            try:
                with open(path, "rb") as f:
                    files[name] = f.read()
            except OSError as e:
                raise PackageError(f"{path}: {e.strerror}") from None
        files[PAGE_NAME] = reference_page(args.readme, args.version).encode("utf-8")
        sums = "".join(f"{hashlib.sha256(files[n]).hexdigest()}  {n}\n" for n in sorted(files))
        files["SHA256SUMS"] = sums.encode("ascii")
        write_package(files, int(args.epoch), args.output)
    except (PackageError, OSError) as e:
        print(f"make_package: error: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
