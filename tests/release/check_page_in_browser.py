#!/usr/bin/env python3
"""Opens the package's reference page in headless Chromium at 1200x900 (and 800x900 for the
text) and checks what a reader sees and what its live section does. The browser is driven over
its DevTools pipe; the page itself is left as it ships.

Rules, each reported by name when broken:
  markup    no tag, comment or Markdown shown as text
  sections  a paragraph on what the object does, then the sections Install, Reference,
            Try it, Examples, Version and licence, in that order
  text      every text in the pictures at least 10 px high as displayed, at 1200 and 800 px
  rows      one picture to a row, each as wide as the text column
  captions  every picture has a caption, all alike in style, none a developer command
  scrolling no horizontal scrolling, of the page or of any box in it, also with every
            collapsed detail opened
  console   no error in the console and no uncaught exception
  loads     no request beyond the page itself and no failed load
  live      the controls live-point1, live-point2, live-hi, live-lo and live-hz each change the
            plot when typed into; for a set of settings the CSV in live-samples holds at least
            two cycles and equals, text for text (a NaN only as NaN), velmo-render's output for
            the box the page shows, with the ramp at inlet 0, through the real module
  audio     a second rendered offline through the page's audio worklet equals velmo-render's
            samples rounded to 32-bit floats, bit for bit
  noscript  with scripts off, the page shows neither the live section nor a link to it, and
            every other section as usual

Usage: check_page_in_browser.py (--package ZIP --version X.Y.Z | --page FILE.html)
                                --render VELMO_RENDER [--expect-rejected RULE,...]
Exits with 77 (a skipped test) when Chromium is not installed.
"""
import argparse
import fcntl
import json
import math
import os
import pathlib
import re
import select
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zipfile

sys.dont_write_bytecode = True  # nothing is written into the source tree
from rule_verdict import verdict  # noqa: E402

RULES = ["markup", "sections", "text", "rows", "captions", "scrolling", "console", "loads", "live",
         "audio", "noscript"]
SECTIONS = ["Install", "Reference", "Try it", "Examples", "Version and licence"]
WIDTH, HEIGHT = 1200, 900
NARROW = 800
CONTROLS = ["point1", "point2", "hi", "lo", "hz"]
# Settings of the live section (point1, point2, hi, lo, hz), as typed: the usual shape, Point 1
# above Point 2, hi below lo, Point 1 at 0, Point 2 at 1, a negative zero and points beyond
# 0..1, tiny and large numbers.
LIVE_SETTINGS = [
    ("0.25", "0.75", "1", "0", "220"),
    ("0.8", "0.3", "0.7", "-0.5", "100"),
    ("0.25", "0.75", "0", "1", "50"),
    ("0", "0.5", "1", "0", "440"),
    ("0.5", "1", "2", "-2", "1000"),
    ("-0", "1.5", "-0", "3", "3000"),
    ("1e-7", "0.3", "12345.678", "-3e-5", "333.3"),
]
AUDIO_SETTING = ("0.8", "0.3", "0.7", "-0.5", "100")
LIVE_WAIT = 10.0
MIN_TEXT_PX = 10.0
MARKUP = re.compile(r"<[a-zA-Z/!]|-->|\*\*|`|\]\(")
DEVELOPER = re.compile(r"velmo-render|scripts/|\.svg\b|(^|\s)--\w")
SKIPPED = 77
TIMEOUT = 60.0

# What a reader sees, measured in the page once its fonts are ready: first as it opens, then
# with every collapsed detail opened (only for the scrolling).
MEASURE = """
(async () => {
  await document.fonts.ready;
  const firstH2 = document.querySelector('h2');
  const before = e => firstH2 && (e.compareDocumentPosition(firstH2) & Node.DOCUMENT_POSITION_FOLLOWING);
  const body = getComputedStyle(document.body);
  const column = document.body.clientWidth - parseFloat(body.paddingLeft) - parseFloat(body.paddingRight);
  const pictures = [...document.querySelectorAll('svg')].filter(s => !s.parentElement.closest('svg'));
  const wide = () => {
    const found = [];
    const root = document.documentElement;
    if (root.scrollWidth > root.clientWidth) found.push(`the page: ${root.scrollWidth} px in ${root.clientWidth}`);
    for (const e of document.body.querySelectorAll('*')) {
      if (e.closest('svg') || getComputedStyle(e).overflowX === 'visible') continue;
      if (e.scrollWidth > e.clientWidth) found.push(`${e.tagName.toLowerCase()}: ${e.scrollWidth} px in ${e.clientWidth}`);
    }
    return found;
  };
  const result = {
    viewport: [innerWidth, innerHeight],
    text: document.body.innerText,
    intro: [...document.querySelectorAll('p')].filter(before).map(p => p.innerText).join(' '),
    headings: [...document.querySelectorAll('h2')].map(h => h.textContent.trim()),
    texts: [...document.querySelectorAll('svg text')].filter(t => t.getClientRects().length).map(t => {
      const m = t.getScreenCTM();
      return [t.textContent, parseFloat(getComputedStyle(t).fontSize) * Math.hypot(m.b, m.d)];
    }),
    column: column,
    pictures: pictures.map(s => { const r = s.getBoundingClientRect(); return [r.top + scrollY, r.bottom + scrollY, r.width]; }),
    captions: pictures.map(s => {
      const c = s.closest('figure') && s.closest('figure').querySelector('figcaption');
      if (!c) return null;
      const st = getComputedStyle(c);
      return [c.innerText, [st.textAlign, st.fontSize, st.fontStyle, st.fontWeight].join(' ')];
    }),
    wide: wide(),
  };
  document.querySelectorAll('details').forEach(d => { d.open = true; });
  result.wideOpened = wide();
  return JSON.stringify(result);
})()
"""


class Browser:
    """Headless Chromium driven over --remote-debugging-pipe: JSON messages ending in NUL,
    read by the browser from its descriptor 3 and written to its descriptor 4."""

    def __init__(self, chromium, profile, log):
        to_browser = os.pipe()
        from_browser = os.pipe()
        # Above 4, so that placing them on 3 and 4 in the child never overwrites one.
        child_in = fcntl.fcntl(to_browser[0], fcntl.F_DUPFD_CLOEXEC, 10)
        child_out = fcntl.fcntl(from_browser[1], fcntl.F_DUPFD_CLOEXEC, 10)
        args = [chromium, "--headless", "--disable-gpu", "--no-first-run",
                "--disable-background-networking", "--disable-component-update",
                "--disable-sync", f"--user-data-dir={profile}",
                f"--window-size={WIDTH},{HEIGHT}", "--remote-debugging-pipe", "about:blank"]
        if os.geteuid() == 0:
            args.insert(1, "--no-sandbox")  # Chromium refuses to run as root with its sandbox

        def place_pipes():
            os.dup2(child_in, 3)
            os.dup2(child_out, 4)

        self.process = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                        pass_fds=(3, 4), preexec_fn=place_pipes)
        for fd in (to_browser[0], from_browser[1], child_in, child_out):
            os.close(fd)
        self.write_fd, self.read_fd = to_browser[1], from_browser[0]
        self.buffer = b""
        self.next_id = 0
        self.events = []
        self.deadline = time.monotonic() + TIMEOUT

    def receive(self):
        while b"\0" not in self.buffer:
            left = self.deadline - time.monotonic()
            if left <= 0 or not select.select([self.read_fd], [], [], left)[0]:
                raise RuntimeError(f"no answer from the browser within {TIMEOUT:.0f} s")
            data = os.read(self.read_fd, 1 << 16)
            if not data:
                raise RuntimeError("the browser closed its pipe")
            self.buffer += data
        message, self.buffer = self.buffer.split(b"\0", 1)
        return json.loads(message)

    def call(self, method, params=None, session=None):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        os.write(self.write_fd, json.dumps(message).encode() + b"\0")
        while True:
            answer = self.receive()
            if answer.get("id") == self.next_id:
                if "error" in answer:
                    raise RuntimeError(f"{method}: {answer['error'].get('message')}")
                return answer.get("result", {})
            self.events.append(answer)

    def wait_for(self, method):
        while not any(e.get("method") == method for e in self.events):
            self.events.append(self.receive())

    def close(self):
        try:
            self.call("Browser.close")
        except (RuntimeError, OSError):
            pass
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        os.close(self.write_fd)
        os.close(self.read_fd)


# Sets the live section's fields as typed, each by an input or a change event, and answers
# the plot's markup, the CSV and the box's text.
LIVE_SET = """
(async (values, event) => {
  const ids = %s;
  values.forEach((v, i) => {
    const field = document.getElementById('live-' + ids[i]);
    field.value = v;
    field.dispatchEvent(new Event(event, { bubbles: true }));
  });
  const samples = document.getElementById('live-samples');
  return JSON.stringify({
    plot: document.getElementById('live-plot').innerHTML,
    csv: samples.value !== undefined ? samples.value : samples.textContent,
    box: document.getElementById('live-box').textContent,
  });
})
""" % json.dumps(CONTROLS)

LIVE_READY = "typeof window.velmoLive === 'object' && ['point1','point2','hi','lo','hz']" \
             ".every(id => document.getElementById('live-' + id) instanceof HTMLInputElement)"
OFFLINE = "(async s => JSON.stringify(Array.from(await window.velmoLive.renderOffline(s))))"
NARROW_TEXT = """
(async () => {
  await document.fonts.ready;
  return JSON.stringify([...document.querySelectorAll('svg text')].filter(t => t.getClientRects().length).map(t => {
    const m = t.getScreenCTM();
    return [t.textContent, parseFloat(getComputedStyle(t).fontSize) * Math.hypot(m.b, m.d)];
  }));
})()
"""


# With scripts off: the shown sections' headings and the links of the navigation bar.
WITHOUT_SCRIPTS = """
JSON.stringify({
  headings: [...document.querySelectorAll('h2')].filter(h => h.getClientRects().length).map(h => h.textContent.trim()),
  links: [...document.querySelectorAll('nav a')].filter(a => a.getClientRects().length).map(a => a.textContent.trim()),
  live: !!document.getElementById('live-plot') && document.getElementById('live-plot').getClientRects().length > 0,
})
"""


class Page:
    """One page in the browser: evaluates expressions in it and resizes its window."""

    def __init__(self, browser, page, scripts=True):
        self.browser = browser
        target = browser.call("Target.createTarget", {"url": "about:blank"})["targetId"]
        self.session = browser.call("Target.attachToTarget",
                                    {"targetId": target, "flatten": True})["sessionId"]
        for method in ("Page.enable", "Runtime.enable", "Log.enable", "Network.enable"):
            browser.call(method, session=self.session)
        if not scripts:
            browser.call("Emulation.setScriptExecutionDisabled", {"value": True}, self.session)
        self.resize(WIDTH)
        events = len(browser.events)
        browser.call("Page.navigate", {"url": page}, self.session)
        while not any(e.get("method") == "Page.loadEventFired" and e.get("sessionId") == self.session
                      for e in browser.events[events:]):
            browser.events.append(browser.receive())

    def resize(self, width):
        self.browser.call("Emulation.setDeviceMetricsOverride",
                          {"width": width, "height": HEIGHT, "deviceScaleFactor": 1,
                           "mobile": False}, self.session)

    def evaluate(self, expression, what):
        result = self.browser.call("Runtime.evaluate",
                                   {"expression": expression, "awaitPromise": True,
                                    "returnByValue": True}, self.session)
        if "exceptionDetails" in result:
            details = result["exceptionDetails"]
            text = details.get("exception", {}).get("description") or details.get("text")
            raise RuntimeError(f"{what} failed: {text}")
        return result["result"].get("value")

    def live_ready(self):
        deadline = time.monotonic() + LIVE_WAIT
        while time.monotonic() < deadline:
            if self.evaluate(LIVE_READY, "looking for the live section"):
                return True
            time.sleep(0.1)
        return False

    def set_live(self, values, event="input"):
        return json.loads(self.evaluate(f"{LIVE_SET}({json.dumps(list(values))}, {json.dumps(event)})",
                                        "setting the live section"))


def look(chromium, page, live_check):
    """Opens page; returns what MEASURE found, the text sizes at NARROW px, what live_check
    found (given the Page) and the browser's events."""
    with tempfile.TemporaryDirectory() as profile, open(os.path.join(profile, "log"), "w+") as log:
        browser = Browser(chromium, os.path.join(profile, "profile"), log)
        try:
            tab = Page(browser, page)
            ready = tab.live_ready()
            seen = json.loads(tab.evaluate(MEASURE, "measuring"))
            live = live_check(tab) if ready else {
                "live": "no live section: the controls or the page's script did not start",
                "audio": "no live section to play"}
            tab.resize(NARROW)
            narrow = json.loads(tab.evaluate(NARROW_TEXT, "measuring at 800 px"))
            plain = json.loads(Page(browser, page, scripts=False).evaluate(
                WITHOUT_SCRIPTS, "looking at the page without scripts"))
            wanted = [s for s in SECTIONS if s != "Try it"]
            if plain["headings"] != wanted or plain["links"] != wanted or plain["live"]:
                live["noscript"] = (f"without scripts the sections {plain['headings']}, the links "
                                    f"{plain['links']}{', the live plot' if plain['live'] else ''}; "
                                    f"not {wanted} alone")
            return seen, narrow, live, browser.events
        except RuntimeError:
            log.seek(0)
            sys.stderr.write(log.read()[-2000:])
            raise
        finally:
            browser.close()


def render_csv(velmo_render, values, frames, output):
    """velmo-render's CSV for the box the page shows (its words after velmo~) with the ramp."""
    box_words, hz = values
    run = subprocess.run([velmo_render, *box_words, "--in0", f"ramp:{hz}", "--frames", str(frames),
                          "-q", "-o", output], capture_output=True, text=True, timeout=120)
    if run.returncode != 0:
        raise RuntimeError(f"velmo-render {' '.join(box_words)}: {run.stderr.strip()}")
    with open(output, encoding="ascii") as f:
        return f.read()


def same_number_text(a, b):
    """Two CSV fields: the same text, or both NaN (its sign is open)."""
    return a == b or (a.lstrip("-") == "nan" and b.lstrip("-") == "nan")


def compare_csv(page_csv, native_csv):
    """The first difference between the page's CSV and velmo-render's, or None."""
    page_lines, native_lines = page_csv.splitlines(), native_csv.splitlines()
    if not page_lines or page_lines[0] != "frame,seconds,phase,output":
        return f"the CSV header is {page_lines[:1]}, not frame,seconds,phase,output"
    if native_lines[:1] != ["frame,seconds,in0,output"]:
        return f"velmo-render's header is {native_lines[:1]}"
    if len(page_lines) != len(native_lines):
        return f"{len(page_lines) - 1} samples, velmo-render {len(native_lines) - 1}"
    for number, (p, n) in enumerate(zip(page_lines[1:], native_lines[1:])):
        pf, nf = p.split(","), n.split(",")
        if len(pf) != 4 or not all(same_number_text(a, b) for a, b in zip(pf, nf)):
            return f"sample {number}: page {p!r}, velmo-render {n!r}"
    return None


def float32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def same_sample(a, b):
    if math.isnan(a) or math.isnan(b):
        return math.isnan(a) and math.isnan(b)
    return struct.pack("<d", a) == struct.pack("<d", b)


def live_checks(velmo_render, work):
    """The checks of the live section, for look(): what broke, by rule."""
    def check_live(tab):
        broken = {}
        problems = []
        first = tab.set_live(LIVE_SETTINGS[0])
        before = first
        for k, control in enumerate(CONTROLS):
            values = list(LIVE_SETTINGS[0])
            values[k] = LIVE_SETTINGS[1][k]
            after = tab.set_live(values, "change" if k % 2 else "input")
            if after["plot"] == before["plot"] or after["csv"] == before["csv"]:
                problems.append(f"typing {values[k]} into live-{control} changed "
                                f"{'neither the plot nor the CSV' if after['plot'] == before['plot'] and after['csv'] == before['csv'] else 'the plot or the CSV alone'}")
            before = tab.set_live(LIVE_SETTINGS[0])
        for n, values in enumerate(LIVE_SETTINGS):
            seen = tab.set_live(values, "change" if n % 2 else "input")
            words = seen["box"].strip("[]").split()
            if not words or words[0] != "velmo~":
                problems.append(f"the box reads {seen['box']!r}")
                continue
            frames = len(seen["csv"].splitlines()) - 1
            if frames < 2 * 48000 / abs(float(values[4])):
                problems.append(f"{values}: {frames} samples, fewer than two cycles")
            native = render_csv(velmo_render, (words[1:], values[4]), max(frames, 1),
                                os.path.join(work, f"live-{n}.csv"))
            difference = compare_csv(seen["csv"], native)
            if difference:
                problems.append(f"{seen['box']} with a {values[4]} Hz ramp: {difference}")
        if "-0.0" not in tab.set_live(LIVE_SETTINGS[5])["box"]:
            problems.append("a negative zero is not shown as -0.0 in the box")
        if problems:
            broken["live"] = "; ".join(problems)

        seen = tab.set_live(AUDIO_SETTING)
        played = json.loads(tab.evaluate(f"{OFFLINE}(1)", "rendering through the worklet"))
        native = render_csv(velmo_render, (seen["box"].strip("[]").split()[1:], AUDIO_SETTING[4]),
                            48000, os.path.join(work, "audio.csv"))
        wanted = [float32(float(line.split(",")[3])) for line in native.splitlines()[1:]]
        played = [float("nan") if v is None else v for v in played]
        if len(played) != len(wanted):
            broken["audio"] = f"{len(played)} samples from the worklet, not {len(wanted)}"
        else:
            wrong = [i for i, (a, b) in enumerate(zip(played, wanted)) if not same_sample(a, b)]
            if wrong:
                i = wrong[0]
                broken["audio"] = (f"{len(wrong)} of {len(wanted)} samples differ from the module's "
                                   f"rounded to float32, the first {i}: {played[i]!r}, not {wanted[i]!r}")
        return broken
    return check_live


def check(chromium, page_file, velmo_render):
    page = pathlib.Path(os.path.abspath(page_file)).as_uri()
    with tempfile.TemporaryDirectory() as work:
        seen, narrow, broken, events = look(chromium, page, live_checks(velmo_render, work))
    if seen["viewport"] != [WIDTH, HEIGHT]:
        raise RuntimeError(f"the window is {seen['viewport']}, not {WIDTH}x{HEIGHT}")

    shown = MARKUP.findall(seen["text"])
    if shown:
        broken["markup"] = f"shown as text: {sorted(set(shown))}"

    problems = []
    if seen["headings"] != SECTIONS:
        problems.append(f"sections {seen['headings']}, not {SECTIONS}")
    if "velmo~" not in seen["intro"] or len(seen["intro"].split(". ")) < 2:
        problems.append(f"no paragraph on what the object does before the sections: {seen['intro']!r}")
    if problems:
        broken["sections"] = "; ".join(problems)

    problems = []
    for width, texts in ((WIDTH, seen["texts"]), (NARROW, narrow)):
        small = [(t, px) for t, px in texts if px < MIN_TEXT_PX]
        if not texts:
            problems.append(f"no picture text at {width} px")
        elif small:
            smallest = min(small, key=lambda s: s[1])
            problems.append(f"at {width} px {len(small)} of {len(texts)} picture texts under "
                            f"{MIN_TEXT_PX:g} px, the smallest {smallest[1]:.1f} px ({smallest[0]!r})")
    if problems:
        broken["text"] = "; ".join(problems)

    problems = []
    pictures = sorted(seen["pictures"])
    for above, below in zip(pictures, pictures[1:]):
        if below[0] < above[1]:
            problems.append(f"pictures side by side at {below[0]:.0f} px from the top")
    narrow = [f"{w:.0f} px" for _, _, w in pictures if w < 0.98 * seen["column"]]
    if narrow:
        problems.append(f"pictures {narrow} narrower than the {seen['column']:.0f} px column")
    if problems:
        broken["rows"] = "; ".join(problems)

    captions = seen["captions"]
    problems = []
    if any(c is None or not c[0].strip() for c in captions):
        problems.append(f"{sum(c is None or not c[0].strip() for c in captions)} pictures without a caption")
    styles = {c[1] for c in captions if c}
    if len(styles) > 1:
        problems.append(f"captions in {len(styles)} styles: {sorted(styles)}")
    commands = [c[0] for c in captions if c and DEVELOPER.search(c[0])]
    if commands:
        problems.append(f"developer commands as captions: {commands}")
    if problems:
        broken["captions"] = "; ".join(problems)

    wide = seen["wide"] + [f"opened: {w}" for w in seen["wideOpened"] if w not in seen["wide"]]
    if wide:
        broken["scrolling"] = "; ".join(wide)

    errors = []
    loads = []
    for event in events:
        method, params = event.get("method"), event.get("params", {})
        if method == "Runtime.consoleAPICalled" and params.get("type") in ("error", "assert"):
            errors.append(" ".join(str(a.get("value", a.get("description", ""))) for a in params["args"]))
        elif method == "Runtime.exceptionThrown":
            errors.append(params["exceptionDetails"].get("text", "an exception"))
        elif method == "Log.entryAdded" and params["entry"].get("level") == "error":
            errors.append(params["entry"].get("text", ""))
        elif (method == "Network.requestWillBeSent" and params["request"]["url"] != page
              and not params["request"]["url"].startswith("data:")):
            loads.append(f"requested {params['request']['url']}")
        elif method == "Network.loadingFailed":
            loads.append(f"failed: {params.get('errorText')}")
    if errors:
        broken["console"] = "; ".join(errors)
    if loads:
        broken["loads"] = "; ".join(loads)
    return broken


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--package")
    parser.add_argument("--version")
    parser.add_argument("--page")
    parser.add_argument("--render", required=True, help="velmo-render, for the live section")
    parser.add_argument("--expect-rejected", default=None, help="comma-separated rules")
    args = parser.parse_args()
    if bool(args.page) == bool(args.package and args.version):
        parser.error("give --page, or --package with --version")
    chromium = shutil.which("chromium")
    if chromium is None:
        print("SKIP: chromium is not installed (scripts/lib/deps.sh installs it on Debian 12): "
              "the reference page is not checked in a browser")
        return SKIPPED
    subject = args.page or args.package
    try:
        with tempfile.TemporaryDirectory() as unpacked:
            page = args.page
            if page is None:
                name = f"velmo~-{args.version}-win64/velmo~.html"
                with zipfile.ZipFile(args.package) as z:
                    z.extract(name, unpacked)
                page = os.path.join(unpacked, name)
            broken = check(chromium, page, args.render)
    except (OSError, KeyError, RuntimeError, zipfile.BadZipFile) as e:
        print(f"FAIL: {subject}: {e}", file=sys.stderr)
        return 1
    return verdict(subject, RULES, broken, args.expect_rejected, "a reader sees it whole")


if __name__ == "__main__":
    sys.exit(main())
