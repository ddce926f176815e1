#!/usr/bin/env python3
"""Writes a package that breaks every rule of check_package.py, to show that each can fail:
a wrong name, a file outside the folder, unsorted entries with a program that must not ship,
varying times and permissions, a changed module and licence, a wrong checksum, an install
note that says nothing and a page without pictures.
Usage: faulty_package.py OUT.zip MODULE VERSION
"""
import sys
import zipfile

out, module, version = sys.argv[1], sys.argv[2], sys.argv[3]
folder = f"velmo~-{version}-win64/"
entries = [
    (folder + "velmo~.qext64", open(module, "rb").read() + b"\0", (2026, 1, 1, 0, 0, 0), 0o100755),
    (folder + "LICENSE", b"not the licence\n", (2026, 1, 1, 0, 0, 2), 0o100644),
    (folder + "velmo-render.exe", b"MZ", (2026, 1, 1, 0, 0, 0), 0o100644),
    ("README.txt", b"see the page\n", (2026, 1, 1, 0, 0, 0), 0o100644),
    (folder + "README.txt", b"**velmo~**: see the page\n", (2026, 1, 1, 0, 0, 0), 0o100644),
    (folder + "SHA256SUMS", b"0" * 64 + b"  LICENSE\n", (2026, 1, 1, 0, 0, 0), 0o100644),
    (folder + "velmo~.html", b'<html xmlns="http://www.w3.org/1999/xhtml"><head><title>velmo~'
     b'</title></head><body><p>&lt;!-- pictures --&gt;</p><img src="docs/shape-usual.svg"/>'
     b'</body></html>', (2026, 1, 1, 0, 0, 0), 0o100644),
]
with zipfile.ZipFile(out, "w") as z:
    for name, data, stamp, mode in entries:
        info = zipfile.ZipInfo(name, date_time=stamp)
        info.create_system = 3
        info.external_attr = mode << 16
        z.writestr(info, data, compress_type=zipfile.ZIP_STORED)
