#!/usr/bin/env python3
"""Writes the release package: a zip that unpacks into one folder, velmo~-VERSION-win64/, with
the module, its reference page, an install note, the licence and a checksum list, byte for byte
the same for the same inputs.

The install note (README.txt) and the reference page (velmo~.html) are made from the project's
files: what the object does from the README's first paragraph, the install steps from
docs/install.txt, the reference from the README's section for patch authors, and the examples
from docs/shapes.txt with their pictures (docs/NAME.svg) inlined. The page is one
self-contained XHTML document that any browser opens. Its "Try it" section runs the core
compiled for WebAssembly (--wasm-core), inlined in base64, with the scripts of page/; the page
allows only those scripts, by their hashes, and without scripts it reads as a page without
that section.

Entries are sorted by name, stored with one fixed time (the source date, in UTC), the
permissions rw-r--r-- (the folder rwxr-xr-x) and one fixed compression level. The package is
written under a temporary name beside the output and renamed into place only when complete.

Usage: make_package.py --module FILE --wasm-core FILE --source DIR --version X.Y.Z
                       --epoch SECONDS --output FILE.zip
"""
import argparse
import base64
import hashlib
import html
import os
import re
import shlex
import sys
import textwrap
import time
import zipfile

REFERENCE_SECTION = "The object, for patch authors"
PAGE_NAME = "velmo~.html"
NOTE_NAME = "README.txt"
# The page's sections, in order; the browser test expects the same headings.
SECTIONS = ["Install", "Reference", "Try it", "Examples", "Version and licence"]
# Sections shown only where scripts run.
SCRIPTED_SECTIONS = ["Try it"]
# The live section's scripts, in page/: the core's driver shared by the page and its worklet.
LIVE_CORE = "live-core.js"
LIVE_NUMBERS = "numbers.js"
LIVE_PAGE = "live.js"
LIVE_WORKLET = "live-worklet.js"
# The box that the live section starts with, and the ramp at its phase inlet.
LIVE_DEFAULTS = {"point1": "0.25", "point2": "0.75", "hi": "1", "lo": "0", "hz": "220"}
SHAPE_FIELDS = ["name", "title", "render", "patch", "see"]
# Every text in a picture at least this size in its own units, so that a picture 960 units wide
# shows it at 10 px or more in the column of an 800 px window (737 px beside a scroll bar).
MIN_PICTURE_FONT = 14
# What a patch author calls each inlet, in titles and markers.
INLET_NAMES = {"0": "phase", "1": "Point 1", "2": "Point 2"}
# velmo-render's options that take a value, to tell them from the creation words.
RENDER_VALUE_OPTIONS = {"--in0", "--in1", "--in2", "--float", "--attr", "-r", "--rate", "--block",
                        "--frames", "--seconds", "--plot-window", "-o", "-t", "-b", "--module"}
ZIP_EPOCH_MIN = 315532800  # 1980-01-01, the earliest time a zip entry can hold


class PackageError(Exception):
    pass


def read_text(path):
    try:
        with open(path, encoding="utf-8") as f:
            return f.read()
    except OSError as e:
        raise PackageError(f"{path}: {e.strerror}") from None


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


def first_paragraph(readme_text, path):
    """The paragraph under the README's title: what the object does."""
    lines = readme_text.splitlines()
    if not lines or not lines[0].startswith("# "):
        raise PackageError(f"{path}: does not start with a title")
    paragraph = []
    for line in lines[1:]:
        if line.strip():
            paragraph.append(line.strip())
        elif paragraph:
            break
    if not paragraph or paragraph[0].startswith("#"):
        raise PackageError(f"{path}: no paragraph under its title")
    return " ".join(paragraph)


def shapes(path):
    """The examples of docs/shapes.txt: a list of dicts with every field of SHAPE_FIELDS."""
    blocks = []
    current = {}
    for number, line in enumerate(read_text(path).splitlines(), 1):
        if line.startswith("#"):
            continue
        if not line.strip():
            if current:
                blocks.append(current)
            current = {}
            continue
        key, sep, value = line.partition(": ")
        if not sep or key not in SHAPE_FIELDS or key in current:
            raise PackageError(f"{path}:{number}: expected one of {', '.join(SHAPE_FIELDS)} once")
        current[key] = value.strip()
    if current:
        blocks.append(current)
    for block in blocks:
        missing = [k for k in SHAPE_FIELDS if k not in block]
        if missing:
            raise PackageError(f"{path}: {block.get('name', '?')}: no {', '.join(missing)}")
    if not blocks:
        raise PackageError(f"{path}: no pictures")
    return blocks


def inline(text):
    """Inline Markdown (code, bold, links) to XHTML."""
    out = []
    pos = 0
    pattern = re.compile(r"`([^`]+)`|\*\*(.+?)\*\*|\[([^\]]+)\]\(([^)]+)\)")
    for m in pattern.finditer(text):
        out.append(html.escape(text[pos:m.start()], quote=False))
        if m.group(1) is not None:
            out.append(f"<code>{html.escape(m.group(1), quote=False)}</code>")
        elif m.group(2) is not None:
            out.append(f"<strong>{inline(m.group(2))}</strong>")
        else:
            # Links to other files of the project do not travel with the page: keep the text.
            out.append(inline(m.group(3)))
        pos = m.end()
    out.append(html.escape(text[pos:], quote=False))
    return "".join(out)


def table_html(rows):
    """Markdown table rows (the header, the rule, the body) to an XHTML table."""
    cells = [[c.strip() for c in row.strip().strip("|").split("|")] for row in rows]
    head = "".join(f"<th>{inline(c)}</th>" for c in cells[0])
    body = "\n".join("<tr>" + "".join(f"<td>{inline(c)}</td>" for c in row) + "</tr>"
                     for row in cells[2:])
    return f"<table>\n<thead><tr>{head}</tr></thead>\n<tbody>\n{body}\n</tbody>\n</table>"


def block_html(lines, path):
    """Block Markdown (paragraphs, fenced code, bullet lists, tables, level-3 headings) to
    XHTML."""
    out = []
    i = 0
    while i < len(lines):
        line = lines[i]
        if not line.strip():
            i += 1
        elif line.startswith("### "):
            out.append(f"<h3>{inline(line[4:].strip())}</h3>")
            i += 1
        elif line.startswith("|"):
            j = i
            while j < len(lines) and lines[j].startswith("|"):
                j += 1
            if j - i < 3 or not re.fullmatch(r"\|[-|: ]+\|", lines[i + 1].strip()):
                raise PackageError(f"{path}: a table without a header and rows: {line[:40]}")
            out.append(table_html(lines[i:j]))
            i = j
        elif line.startswith("<!--") or line.startswith("!["):
            raise PackageError(f"{path}: the section for patch authors holds what the page "
                               f"cannot show: {line[:40]}")
        elif line.startswith("```"):
            j = i + 1
            while j < len(lines) and not lines[j].startswith("```"):
                j += 1
            out.append("<pre><code>" + html.escape("\n".join(lines[i + 1:j]), quote=False) +
                       "</code></pre>")
            i = j + 1
        elif line.startswith("- "):
            items = []
            while i < len(lines) and (lines[i].startswith("- ") or lines[i].startswith("  ")):
                if lines[i].startswith("- "):
                    items.append(lines[i][2:].strip())
                else:
                    items[-1] += " " + lines[i].strip()
                i += 1
            out.append("<ul>\n" + "\n".join(f"<li>{inline(t)}</li>" for t in items) + "\n</ul>")
        else:
            paragraph = []
            while i < len(lines) and lines[i].strip() and not lines[i].startswith(("```", "- ", "|", "### ")):
                paragraph.append(lines[i].strip())
                i += 1
            out.append(f"<p>{inline(' '.join(paragraph))}</p>")
    return "\n".join(out)


def install_steps(text):
    """docs/install.txt as blocks: ("step", [paragraphs and ("code", text)]) or ("para", text).

    A step starts with "N. ", its later paragraphs are indented by three spaces and its
    commands by seven."""
    blocks = []
    for chunk in re.split(r"\n\s*\n", text.strip()):
        lines = chunk.splitlines()
        if re.match(r"\d+\. ", lines[0]):
            body = " ".join(line.strip() for line in lines)
            blocks.append(("step", [re.sub(r"^\d+\. ", "", body)]))
        elif blocks and blocks[-1][0] == "step" and all(l.startswith("       ") for l in lines):
            blocks[-1][1].append(("code", "\n".join(l[7:] for l in lines)))
        elif blocks and blocks[-1][0] == "step" and lines[0].startswith("   "):
            blocks[-1][1].append(" ".join(line.strip() for line in lines))
        else:
            blocks.append(("para", " ".join(line.strip() for line in lines)))
    return blocks


def install_html(blocks):
    out = []
    for kind, content in blocks:
        if kind == "para":
            out.append(f"<p>{inline(content)}</p>")
            continue
        parts = []
        for part in content:
            if isinstance(part, tuple):
                parts.append(f"<pre><code>{html.escape(part[1], quote=False)}</code></pre>")
            else:
                parts.append(f"<p>{inline(part)}</p>")
        if out and out[-1].startswith("<ol>"):
            out[-1] = out[-1][:-len("</ol>")] + f"<li>{''.join(parts)}</li>\n</ol>"
        else:
            out.append(f"<ol>\n<li>{''.join(parts)}</li>\n</ol>")
    return "\n".join(out)


def licence(path):
    """The licence's name (its first line) and its copyright line."""
    lines = [line.strip() for line in read_text(path).splitlines() if line.strip()]
    copyright_lines = [line for line in lines if line.startswith("Copyright")]
    if not lines or not copyright_lines:
        raise PackageError(f"{path}: no licence name and copyright line")
    return lines[0], copyright_lines[0]


def number_text(x):
    return f"{x:.6g}"


def render_setting(render, path):
    """An example's velmo-render arguments: the box's words, the source at each inlet, the
    timed messages and the rate."""
    words = shlex.split(render)
    box, options, i = [], {}, 0
    while i < len(words):
        if words[i] in RENDER_VALUE_OPTIONS and i + 1 < len(words):
            options.setdefault(words[i], []).append(words[i + 1])
            i += 2
        elif words[i].startswith("-") and not re.fullmatch(r"-[\d.].*", words[i]):
            raise PackageError(f"{path}: render: an option the page cannot describe: {words[i]}")
        else:
            box.append(words[i])
            i += 1
    rate = float((options.get("-r") or options.get("--rate") or ["48000"])[0])
    sources = {n: (options.get(f"--in{n}") or ["ramp:1" if n == "0" else "none"])[0] for n in "012"}
    return box, sources, rate


def source_words(source):
    """A signal source as a patch author names it: "2 Hz ramp", "0.5 Hz sine, 0.3 ± 0.25"."""
    kind, _, rest = source.partition(":")
    values = rest.split(":")
    if kind == "ramp":
        return f"{values[0]} Hz ramp" + (f" from {values[1]}" if len(values) > 1 else "")
    if kind == "sine" and len(values) == 3:
        return f"{values[0]} Hz sine, {values[1]} ± {values[2]}"
    if kind == "const":
        return f"constant {rest}"
    return f"the file {source}"


def patch_title(render, path):
    """The box and what drives each inlet: "[velmo~ 0.25 0.75], phase: 2 Hz ramp"."""
    box, sources, _ = render_setting(render, path)
    driven = [f"{INLET_NAMES[n]}: {source_words(s)}" for n, s in sources.items() if s != "none"]
    return ", ".join([f"[velmo~ {' '.join(box)}]"] + driven)


def marker_words(text, rate, path):
    """A timed message in seconds and words: "--float 2=0.9@24000" at 48 kHz becomes
    "0.5 s: Point 2 ← 0.9"."""
    m = re.fullmatch(r"--(float|attr) ([^=]+)=([^@]+)(?:@(.+))?", text)
    if not m or (m.group(1) == "float" and m.group(2) not in INLET_NAMES):
        raise PackageError(f"{path}: a marker the page cannot put in words: {text!r}")
    kind, target, value, when = m.groups()
    seconds = 0.0 if when is None else (float(when[:-1]) if when.endswith("s") else int(when) / rate)
    name = INLET_NAMES[target] if kind == "float" else target
    return f"{number_text(seconds)} s: {name} ← {value}"


def patch_author_terms(svg, render, path):
    """A picture drawn by velmo-render, as a patch author reads it: the title names the box and
    what drives each inlet, each marker says when and what in seconds and words, and every text
    is 2 units larger, and at least MIN_PICTURE_FONT."""
    _, _, rate = render_setting(render, path)
    title = html.escape(patch_title(render, path), quote=False)
    svg, titles = re.subn(r'(<text id="title"[^>]*>)[^<]*(</text>)', rf"\g<1>{title}\g<2>", svg)
    if titles != 1:
        raise PackageError(f"{path}: {titles} titles, not one")

    def marker(m):
        words = marker_words(html.unescape(m.group(2)), rate, path)
        return m.group(1) + html.escape(words, quote=False) + m.group(3)

    svg = re.sub(r'(<g class="marker"[^>]*>(?:(?!</g>).)*?<text[^>]*>)([^<]*)(</text>)', marker, svg,
                 flags=re.DOTALL)
    return re.sub(r'font-size="([\d.]+)"',
                  lambda m: f'font-size="{max(float(m.group(1)) + 2, MIN_PICTURE_FONT):g}"', svg)


def picture(path, name, label, render):
    """The SVG at path, to be inlined in patch-author terms: its ids prefixed with the picture's
    name, so that the page's pictures never share one."""
    svg = re.sub(r"<\?xml[^>]*\?>|<!DOCTYPE[^>]*>", "", read_text(path)).strip()
    if not svg.startswith("<svg"):
        raise PackageError(f"{path}: not an SVG document")
    if re.search(r"<script|\s(src|href)=\"(?!#)|url\((?!#)", svg):
        raise PackageError(f"{path}: refers to another file or holds a script")
    svg = patch_author_terms(svg, render, path)
    svg = re.sub(r'\bid="([^"]+)"', rf'id="{name}-\1"', svg)
    svg = re.sub(r'href="#([^"]+)"', rf'href="#{name}-\1"', svg)
    svg = re.sub(r"url\(#([^)]+)\)", rf"url(#{name}-\1)", svg)
    return svg.replace("<svg", f'<svg role="img" aria-label="{html.escape(label, quote=True)}"', 1)


def object_box(reference_lines, path):
    """A picture of the object's box: its inlets above, its outlet below, each labelled with
    the text the host shows for it, taken from the reference's table of inlets."""
    ports = re.findall(r'\*\*(Inlet|Outlet) (\d)\*\*, "([^"]+)"', "\n".join(reference_lines))
    inlets = [text for kind, _, text in ports if kind == "Inlet"]
    outlets = [text for kind, _, text in ports if kind == "Outlet"]
    if len(inlets) != 3 or len(outlets) != 1:
        raise PackageError(f"{path}: the reference names {len(inlets)} inlets and "
                           f"{len(outlets)} outlets with their texts, not 3 and 1")
    left, right, top, bottom = 330, 630, 100, 146
    parts = [f'<rect x="{left}" y="{top}" width="{right - left}" height="{bottom - top}" '
             'fill="#fafafa" stroke="#333333" stroke-width="1.5" rx="3"/>',
             f'<text x="{left + 12}" y="{top + 30}" font-family="monospace" font-size="20">'
             "velmo~ 0.25 0.75</text>"]

    def port(x, above, number_text, text):
        label_x = {left: 190, right - 16: 770}.get(x, 480)
        y_port = top if above else bottom - 5
        # Above: the port's number, then its text, then the line down to the port; below, the
        # line, the text and the number.
        y_line, y_text, y_number = (66, 58, 36) if above else (178, 198, 218)
        parts.append(f'<rect x="{x}" y="{y_port}" width="16" height="5" fill="#333333"/>')
        parts.append(f'<line x1="{x + 8}" y1="{top if above else bottom}" x2="{label_x}" '
                     f'y2="{y_line}" stroke="#888888"/>')
        parts.append(f'<text x="{label_x}" y="{y_text}" text-anchor="middle" font-size="16">'
                     f"{html.escape(text, quote=False)}</text>")
        parts.append(f'<text x="{label_x}" y="{y_number}" text-anchor="middle" font-size="14" '
                     f'fill="#555555">{number_text}</text>')

    for n, (x, text) in enumerate(zip((left, 472, right - 16), inlets)):
        port(x, True, f"inlet {n}", text)
    port(left, False, "outlet 0", outlets[0])
    label = ("The velmo~ box: inlets " + ", ".join(f"{n}, {t}" for n, t in enumerate(inlets)) +
             f"; outlet 0, {outlets[0]}")
    return ('<svg xmlns="http://www.w3.org/2000/svg" id="object-box" viewBox="0 0 960 230" '
            f'font-family="sans-serif" role="img" aria-label="{html.escape(label, quote=True)}">\n'
            + "\n".join(parts) + "\n</svg>")


def title_html(title):
    """An example's title as a heading: capitalised, the attribute names as code."""
    text = html.escape(title, quote=False)
    if not re.match(r"(hi|lo)\b", title):
        text = text[:1].upper() + text[1:]
    return re.sub(r"\b(hi|lo)\b", r"<code>\1</code>", text)


def cdata_script(code, attributes=""):
    """A script element whose text is code inside a commented CDATA section, so that the page
    is well-formed XML and the browser's HTML parser runs the code as written; with the
    sha256 of the element's text as a Content-Security-Policy source."""
    if "]]>" in code or "</script" in code.lower():
        raise PackageError("a script of the page holds ]]> or </script")
    text = f"//<![CDATA[\n{code.strip()}\n//]]>"
    digest = base64.b64encode(hashlib.sha256(text.encode("utf-8")).digest()).decode("ascii")
    return f"<script{attributes}>{text}</script>", f"'sha256-{digest}'"


def live_parts(page_dir, wasm):
    """The live section's markup and its two scripts: the page's (with the core inlined) and
    the worklet's source, which the page loads from a data: URL. Returns (section, scripts,
    the policy's script sources)."""
    core = read_text(os.path.join(page_dir, LIVE_CORE))
    wasm_text = base64.b64encode(wasm).decode("ascii")
    page_code = (f'const LIVE_WASM = Uint8Array.from(atob("{wasm_text}"), c => c.charCodeAt(0));\n'
                 + core + "\n" + read_text(os.path.join(page_dir, LIVE_NUMBERS)) + "\n"
                 + read_text(os.path.join(page_dir, LIVE_PAGE)))
    page_script, page_hash = cdata_script(page_code)
    # Not run as a script of the page (its type is not JavaScript), so it needs no hash.
    worklet_script, _ = cdata_script(core + "\n" + read_text(os.path.join(page_dir, LIVE_WORKLET)),
                                     ' type="text/plain" id="live-worklet-source"')
    defaults = " ".join(f'data-{k}="{v}"' for k, v in LIVE_DEFAULTS.items())
    section = "\n".join([
        '<section id="try" hidden="hidden">',
        f"<h2>{SECTIONS[2]}</h2>",
        "<p>One <code>velmo~</code> box with a ramp at its phase inlet, computed in this page by "
        "the object's own waveform code: the same samples, bit for bit, as the module gives in "
        "the host at 48 kHz. Type a number or move a slider, or drag a dashed line in the plot; "
        "the plot shows two cycles of the ramp.</p>",
        '<p class="live-box">The patch: <code id="live-box"></code>, its inlet 0 driven by a '
        "ramp of the chosen frequency, its outlet to the plot and to Play.</p>",
        f'<div id="live-controls"><span id="live-defaults" hidden="hidden" {defaults}></span></div>',
        "<figure>",
        '<svg xmlns="http://www.w3.org/2000/svg" id="live-plot" viewBox="0 0 960 470" '
        'font-family="sans-serif" font-size="14" role="img" '
        'aria-label="The output of the box for two cycles of its phase"></svg>',
        "<figcaption>The output of the box above (red) for two cycles of its phase (pale blue), "
        "with its settings as dashed lines.</figcaption>",
        "</figure>",
        '<p id="live-readout">Point at the plot to read the sample under the pointer.</p>',
        '<p class="live-play"><button type="button" id="live-play">Play</button> '
        '<label for="live-volume">Volume</label> '
        '<input type="range" id="live-volume" min="0" max="0.5" step="0.01" value="0.05"/> '
        "Play runs the same code in the browser's audio thread, 128 samples at a time; a change "
        "takes effect from the next block. Mind the volume: the output is not limited.</p>",
        "<details><summary>The samples of the plot (CSV)</summary>",
        '<p id="live-samples-note"></p>',
        '<textarea id="live-samples" readonly="readonly" rows="8" aria-label="The samples of the plot">'
        "</textarea>",
        "</details>",
        "</section>",
    ])
    return section, [worklet_script, page_script], [page_hash]


STYLE = """
body { font-family: sans-serif; max-width: 62em; margin: 0 auto; padding: 1em 1.5em 3em;
       line-height: 1.5; color: #1b1b1b; background: #ffffff; }
h1 { margin-bottom: 0; }
.summary { margin-top: 0.2em; color: #555555; }
nav { border-top: 1px solid #dddddd; border-bottom: 1px solid #dddddd; padding: 0.4em 0; }
nav a { margin-right: 1.5em; }
h2 { margin-top: 2em; border-bottom: 1px solid #dddddd; }
h3 { margin: 2.2em 0 0.3em; }
code, pre { font-family: monospace, monospace; font-size: 0.9em; background: #f3f3f3; }
code { white-space: nowrap; }
pre { padding: 0.6em 0.8em; white-space: pre-wrap; overflow-wrap: break-word; }
pre code { font-size: 1em; white-space: inherit; }
li p { margin: 0.3em 0; }
figure { margin: 0.6em 0 0.3em; }
figure svg { display: block; width: 100%; height: auto; }
figcaption { margin-top: 0.3em; text-align: center; color: #333333; }
details { margin: 0.3em 0 0; color: #444444; }
summary { cursor: pointer; }
table { border-collapse: collapse; width: 100%; margin: 0.8em 0; }
th, td { border: 1px solid #dddddd; padding: 0.3em 0.5em; text-align: left; vertical-align: top; }
th { background: #f3f3f3; }
td code { white-space: normal; }
.live-row { display: grid; grid-template-columns: 9em 1fr 8em; gap: 0.8em; align-items: center;
            margin: 0.3em 0; }
.live-row input[type="text"] { font-family: monospace, monospace; width: 100%; box-sizing: border-box; }
.live-row input[aria-invalid="true"] { outline: 2px solid #c0392b; }
#live-plot { touch-action: none; }
#live-readout { font-family: monospace, monospace; min-height: 1.5em; }
#live-samples { width: 100%; box-sizing: border-box; font-family: monospace, monospace; }
"""


def reference_page(version, folder, intro, steps, box, reference, examples, licence_lines, live):
    name, copyright_line = licence_lines
    live_section, scripts, script_sources = live
    nav = " ".join(f'<a class="needs-script" hidden="hidden" href="#{s.split()[0].lower()}">{s}</a>'
                   if s in SCRIPTED_SECTIONS else f'<a href="#{s.split()[0].lower()}">{s}</a>'
                   for s in SECTIONS)
    policy = ("default-src 'none'; style-src 'unsafe-inline'; script-src "
              + " ".join(script_sources) + " 'wasm-unsafe-eval' data:")
    body = [
        f"<h1>velmo~</h1>",
        f'<p class="summary">Version {version}, a signal object for 64-bit Windows</p>',
        f"<p>{inline(intro)}</p>",
        f"<nav>{nav}</nav>",
        f'<h2 id="install">{SECTIONS[0]}</h2>',
        install_html(steps),
        f'<h2 id="reference">{SECTIONS[1]}</h2>',
        f"<figure>\n{box}\n<figcaption>The box with its three inlets above and its outlet below, "
        "each with the text the host shows when the pointer rests on it.</figcaption>\n</figure>",
        reference,
        live_section,
        f'<h2 id="examples">{SECTIONS[3]}</h2>',
        "<p>Each example is a patch with one <code>velmo~</code> box, run at 48 kHz in blocks of "
        "64 samples. Its picture plots the signals against time in seconds: the output (red), the "
        "phase at inlet 0 (pale blue), Point 1, Point 2, <code>hi</code> and <code>lo</code> "
        "(dashed while they are stored values, solid where a signal drives them) and each timed "
        "message as a dotted marker with its text. Under each picture, Reproduce shows the "
        "command that draws it with velmo-render, the project's command-line renderer, which runs "
        "the patch around the real module without the host (it is in the project's repository, "
        "not in this package).</p>",
    ]
    for example in examples:
        command = f"velmo-render {example['render']} --plot {example['name']}.svg"
        body += [
            f'<section id="{example["name"]}">',
            f"<h3>{title_html(example['title'])}</h3>",
            f"<p>{inline(example['patch'])}</p>",
            f"<figure>\n{example['svg']}\n<figcaption>{inline(example['see'])}</figcaption>\n</figure>",
            "<details><summary>Reproduce</summary>",
            f"<pre><code>{html.escape(command, quote=False)}</code></pre>",
            "</details>",
            "</section>",
        ]
    body += [
        f'<h2 id="version">{SECTIONS[4]}</h2>',
        f"<p>This is <code>velmo~</code> {version}, the package <code>{folder}</code>. "
        f"{html.escape(copyright_line, quote=False)}. It is released under the "
        f"{html.escape(name, quote=False)}: the full text is in the file <code>LICENSE</code> "
        "beside this page.</p>",
        "<p>The project lives in its source repository, with the module's sources, its tests and "
        "velmo-render, which draws the pictures above.</p>",
    ]
    return f"""<!DOCTYPE html>
<html xmlns="http://www.w3.org/1999/xhtml" lang="en">
<head>
<meta charset="UTF-8"/>
<meta http-equiv="Content-Security-Policy" content="{policy}"/>
<meta name="viewport" content="width=device-width, initial-scale=1"/>
<title>velmo~ {version}</title>
<style>{STYLE}</style>
</head>
<body>
{chr(10).join(body)}
{chr(10).join(scripts)}
</body>
</html>
"""


def plain(text):
    """Inline Markdown as plain text."""
    return re.sub(r"\*\*(.+?)\*\*", r"\1", text).replace("`", "")


def install_note(version, folder, intro, install_text, licence_lines):
    name, copyright_line = licence_lines
    title = f"velmo~ {version} for 64-bit Windows"
    wrap = textwrap.TextWrapper(width=78, break_long_words=False, break_on_hyphens=False)
    parts = [
        title + "\n" + "=" * len(title),
        wrap.fill(plain(intro)),
        "Installing\n----------",
        plain(install_text).strip(),
        wrap.fill("velmo~.html is the object's reference page: every argument, attribute, inlet "
                  "and message, and examples with pictures. Any web browser opens it."),
        wrap.fill(f"{copyright_line}. Released under the {name}; the full text is in LICENSE. "
                  "The project lives in its source repository, with the module's sources, its "
                  "tests and velmo-render, which draws the pictures."),
    ]
    return "\n\n".join(parts) + "\n"


def write_package(folder, entries, epoch, output):
    """entries: name to bytes, written into folder/ sorted, with fixed times and permissions."""
    stamp = time.gmtime(max(epoch, ZIP_EPOCH_MIN))[:6]
    partial = f"{output}.partial-{os.getpid()}"
    try:
        with zipfile.ZipFile(partial, "w") as z:
            info = zipfile.ZipInfo(folder + "/", date_time=stamp)
            info.create_system = 3  # Unix, so the permissions below are read as such
            info.external_attr = (0o040755 << 16) | 0x10  # and MS-DOS's directory flag
            z.writestr(info, b"")
            for name in sorted(entries):
                info = zipfile.ZipInfo(f"{folder}/{name}", date_time=stamp)
                info.create_system = 3
                info.external_attr = 0o100644 << 16
                info.compress_type = zipfile.ZIP_DEFLATED
                z.writestr(info, entries[name], compresslevel=9)
        os.replace(partial, output)
    finally:
        if os.path.exists(partial):
            os.remove(partial)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    for option in ("--module", "--wasm-core", "--source", "--version", "--epoch", "--output"):
        parser.add_argument(option, required=True)
    args = parser.parse_args()
    try:
        if not re.fullmatch(r"[0-9]+", args.epoch):
            raise PackageError(f"--epoch {args.epoch}: not a whole number of seconds")
        source = args.source
        folder = f"velmo~-{args.version}-win64"
        readme_path = os.path.join(source, "README.md")
        readme = read_text(readme_path)
        intro = first_paragraph(readme, readme_path)
        found = sections(readme)
        if REFERENCE_SECTION not in found:
            raise PackageError(f"{readme_path}: no section \"## {REFERENCE_SECTION}\"")
        reference = block_html(found[REFERENCE_SECTION], readme_path)
        box = object_box(found[REFERENCE_SECTION], readme_path)
        install_text = read_text(os.path.join(source, "docs", "install.txt")).replace(
            "{folder}", folder)
        licence_path = os.path.join(source, "LICENSE")
        licence_lines = licence(licence_path)
        examples = shapes(os.path.join(source, "docs", "shapes.txt"))
        for example in examples:
            svg_path = os.path.join(source, "docs", example["name"] + ".svg")
            example["svg"] = picture(svg_path, example["name"], example["title"], example["render"])

        try:
            with open(args.wasm_core, "rb") as f:
                wasm = f.read()
        except OSError as e:
            raise PackageError(f"{args.wasm_core}: {e.strerror}") from None
        live = live_parts(os.path.join(source, "page"), wasm)

        files = {}
        for name, path in ((os.path.basename(args.module), args.module),
                           ("LICENSE", licence_path)):
            try:
                with open(path, "rb") as f:
                    files[name] = f.read()
            except OSError as e:
                raise PackageError(f"{path}: {e.strerror}") from None
        files[PAGE_NAME] = reference_page(args.version, folder, intro,
                                          install_steps(install_text), box, reference, examples,
                                          licence_lines, live).encode("utf-8")
        # The note ships for Windows: CRLF line endings, as its text editors expect.
        files[NOTE_NAME] = install_note(args.version, folder, intro, install_text,
                                        licence_lines).replace("\n", "\r\n").encode("utf-8")
        sums = "".join(f"{hashlib.sha256(files[n]).hexdigest()}  {n}\n" for n in sorted(files))
        files["SHA256SUMS"] = sums.encode("ascii")
        write_package(folder, files, int(args.epoch), args.output)
    except (PackageError, OSError) as e:
        print(f"make_package: error: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
