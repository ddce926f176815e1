#!/usr/bin/env python3
"""Parses an SVG file as XML and describes it for the plot tests.

Exits 1 with one line when the file is not well-formed XML or when a coordinate is not a finite
number. Otherwise prints one line per element that has an id or a class:
    element TAG ID CLASS CHILDREN TEXT   (CLASS and TEXT as JSON, TEXT all text inside it)
one line per text element and drawn shape whose parent has an id:
    text PARENT-ID TEXT
    polyline PARENT-ID POINTS DISTINCT-Y
    path PARENT-ID D
"""
import json
import math
import re
import sys
import xml.etree.ElementTree as ET

NUMERIC = ("x", "y", "x1", "x2", "y1", "y2", "width", "height", "dy", "stroke-width")


def finite(text):
    try:
        return math.isfinite(float(text))
    except ValueError:
        return False


def fail(message):
    print(message)
    sys.exit(1)


def main():
    try:
        root = ET.parse(sys.argv[1]).getroot()
    except ET.ParseError as e:
        fail(f"not well-formed XML: {e}")
    parents = {}
    for parent in root.iter():
        for child in parent:
            parents[child] = parent
    for e in root.iter():
        tag = e.tag.split("}")[-1]
        for name in NUMERIC:
            value = e.get(name)
            if value is not None and value != "100%" and not finite(value):
                fail(f"{tag} {name}={value!r} is not a finite number")
        if tag == "polyline":
            pairs = [p.split(",") for p in e.get("points", "").split()]
            if not all(len(p) == 2 and finite(p[0]) and finite(p[1]) for p in pairs):
                fail(f"polyline points {e.get('points')!r} are not finite pairs")
            ys = {p[1] for p in pairs}
            print(f"polyline {parents[e].get('id', '-')} {len(pairs)} {len(ys)}")
        if tag == "path":
            d = e.get("d", "")
            for token in re.findall(r"[-+0-9.eE]+", d):
                if not finite(token):
                    fail(f"path d={d!r} holds {token!r}")
            print(f"path {parents[e].get('id', '-')} {d}")
        if tag == "text" and e in parents and parents[e].get("id") is not None:
            print(f"text {parents[e].get('id')} {json.dumps(''.join(e.itertext()))}")
        if e.get("id") is not None or e.get("class") is not None:
            text = "".join(e.itertext())
            print(f"element {tag} {e.get('id', '-')} {json.dumps(e.get('class', '-'))} "
                  f"{len(list(e))} {json.dumps(text)}")


main()
