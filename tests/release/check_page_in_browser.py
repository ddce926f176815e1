#!/usr/bin/env python3
"""Opens the package's reference page in headless Chromium at 1200x900 and checks what a reader
sees. The browser is driven over its DevTools pipe; the page itself is left as it ships.

Rules, each reported by name when broken:
  markup    no tag, comment or Markdown shown as text
  sections  a paragraph on what the object does, then the sections Install, Reference,
            Examples, Version and licence, in that order
  text      every text in the pictures at least 10 px high as displayed
  rows      one picture to a row, each as wide as the text column
  captions  every picture has a caption, all alike in style, none a developer command
  scrolling no horizontal scrolling, of the page or of any box in it, also with every
            collapsed detail opened
  console   no error in the console and no uncaught exception
  loads     no request beyond the page itself and no failed load

Usage: check_page_in_browser.py (--package ZIP --version X.Y.Z | --page FILE.html)
                                [--expect-rejected RULE,...]
Exits with 77 (a skipped test) when Chromium is not installed.
"""
import argparse
import fcntl
import json
import os
import pathlib
import re
import select
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile

sys.dont_write_bytecode = True  # nothing is written into the source tree
from rule_verdict import verdict  # noqa: E402

RULES = ["markup", "sections", "text", "rows", "captions", "scrolling", "console", "loads"]
SECTIONS = ["Install", "Reference", "Examples", "Version and licence"]
WIDTH, HEIGHT = 1200, 900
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


def look(chromium, page):
    """Opens page; returns what MEASURE found and the browser's events."""
    with tempfile.TemporaryDirectory() as profile, open(os.path.join(profile, "log"), "w+") as log:
        browser = Browser(chromium, os.path.join(profile, "profile"), log)
        try:
            target = browser.call("Target.createTarget", {"url": "about:blank"})["targetId"]
            session = browser.call("Target.attachToTarget",
                                   {"targetId": target, "flatten": True})["sessionId"]
            for method in ("Page.enable", "Runtime.enable", "Log.enable", "Network.enable"):
                browser.call(method, session=session)
            browser.call("Emulation.setDeviceMetricsOverride",
                         {"width": WIDTH, "height": HEIGHT, "deviceScaleFactor": 1,
                          "mobile": False}, session)
            browser.call("Page.navigate", {"url": page}, session)
            browser.wait_for("Page.loadEventFired")
            result = browser.call("Runtime.evaluate",
                                  {"expression": MEASURE, "awaitPromise": True,
                                   "returnByValue": True}, session)
            if "exceptionDetails" in result:
                raise RuntimeError(f"measuring failed: {result['exceptionDetails'].get('text')}")
            return json.loads(result["result"]["value"]), browser.events
        except RuntimeError:
            log.seek(0)
            sys.stderr.write(log.read()[-2000:])
            raise
        finally:
            browser.close()


def check(chromium, page_file):
    page = pathlib.Path(os.path.abspath(page_file)).as_uri()
    seen, events = look(chromium, page)
    broken = {}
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

    small = [(t, px) for t, px in seen["texts"] if px < MIN_TEXT_PX]
    if not seen["texts"]:
        broken["text"] = "no picture text"
    elif small:
        smallest = min(small, key=lambda s: s[1])
        broken["text"] = (f"{len(small)} of {len(seen['texts'])} picture texts under "
                          f"{MIN_TEXT_PX:g} px, the smallest {smallest[1]:.1f} px ({smallest[0]!r})")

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
        elif method == "Network.requestWillBeSent" and params["request"]["url"] != page:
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
            broken = check(chromium, page)
    except (OSError, KeyError, RuntimeError, zipfile.BadZipFile) as e:
        print(f"FAIL: {subject}: {e}", file=sys.stderr)
        return 1
    return verdict(subject, RULES, broken, args.expect_rejected, "a reader sees it whole")


if __name__ == "__main__":
    sys.exit(main())
