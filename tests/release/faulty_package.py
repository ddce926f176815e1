#!/usr/bin/env python3
"""Writes a package that breaks every rule of check_package.py, to show that each can fail:
a wrong name, unsorted entries with a program that must not ship, varying times and
permissions, a changed module and licence, a wrong checksum and a page without pictures.
Usage: faulty_package.py OUT.zip MODULE
"""
import sys
import zipfile

out, module = sys.argv[1], sys.argv[2]
entries = [
    ("velmo~.qext64", open(module, "rb").read() + b"\0", (2026, 1, 1, 0, 0, 0), 0o100755),
    ("LICENSE", b"not the licence\n", (2026, 1, 1, 0, 0, 2), 0o100644),
    ("velmo-render.exe", b"MZ", (2026, 1, 1, 0, 0, 0), 0o100644),
    ("SHA256SUMS", b"0" * 64 + b"  LICENSE\n", (2026, 1, 1, 0, 0, 0), 0o100644),
    ("velmo~.html", b'<html xmlns="http://www.w3.org/1999/xhtml"><head><title>velmo~</title>'
     b'</head><body><img src="docs/shape-usual.svg"/></body></html>', (2026, 1, 1, 0, 0, 0),
     0o100644),
]
with zipfile.ZipFile(out, "w") as z:
    for name, data, stamp, mode in entries:
        info = zipfile.ZipInfo(name, date_time=stamp)
        info.create_system = 3
        info.external_attr = mode << 16
        z.writestr(info, data, compress_type=zipfile.ZIP_STORED)
