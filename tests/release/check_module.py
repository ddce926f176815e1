#!/usr/bin/env python3
"""Checks the shipped module file, as a host and a user receive it.

Rules, each reported by name when broken:
  imports              exactly the 18 host operations from QuorlAPI.dll and QuorlAudio.dll,
                       DisableThreadLibraryCalls from KERNEL32.dll and sprintf from msvcrt.dll,
                       every one by name
  exports              one export, ext_main, by name with ordinal 1, under the module's name
  tls                  no TLS directory and no .tls section
  symbols              no COFF symbol table
  debug-sections       no debug sections and no debug directory
  debug-link           a debug link naming MODULE.debug, which lies beside it with that checksum
  size                 at most 64 KiB
  resources            the object-properties record and the manifest byte for byte as in the
                       sources, the version resource with the project's version, all US English
  static-constructors  an empty constructor list: the module's entry point runs no initialisers
  aligned-vector-moves no aligned 256- or 512-bit move to or from memory: the compiler does not
                       realign the stack for them on 64-bit Windows, where the stack is only
                       16-byte aligned, so a vector spilled with one can fault in a host's thread

Usage: check_module.py MODULE --version X.Y.Z --resources DIR [--objdump PROGRAM]
                       [--rules RULE,...] [--expect-rejected RULE,...]
--rules checks only the named rules (default: all). With --expect-rejected the check passes
only if exactly the named rules are broken (to prove on a deliberately faulty file that each
rule can fail).
"""
import argparse
import os
import re
import struct
import subprocess
import sys
import zlib

sys.dont_write_bytecode = True  # nothing is written into the source tree
from rule_verdict import verdict  # noqa: E402

HOST_API = sorted("""class_new class_addmethod gensym gensym_tr attr_offset_new class_addattr
    class_attr_addattr_format class_register object_alloc attr_args_offset atom_arg_getdouble
    attr_args_process outlet_new proxy_getinlet""".split())
HOST_AUDIO = sorted("class_dspinit z_dsp_setup z_dsp_free dsp_add64".split())
EXPECTED_IMPORTS = {
    "KERNEL32.dll": [("name", "DisableThreadLibraryCalls")],
    "msvcrt.dll": [("name", "sprintf")],
    "QuorlAPI.dll": [("name", n) for n in HOST_API],
    "QuorlAudio.dll": [("name", n) for n in HOST_AUDIO],
}
RULES = ["imports", "exports", "tls", "symbols", "debug-sections", "debug-link", "size",
         "resources", "static-constructors", "aligned-vector-moves"]
# An aligned move of a ymm or zmm register with a memory operand, in objdump's AT&T syntax.
ALIGNED_VECTOR_MOVE = re.compile(
    r"\tv?mov(?:apd|aps|dqa|dqa32|dqa64|ntpd|ntps|ntdq)\s+(?:%[yz]mm\d+,\s*[^%\s]*\(|[^%\s]*\([^)]*\),\s*%[yz]mm)")
US_ENGLISH = 1033
MAX_SIZE = 64 * 1024


class Image:
    """A PE32+ file: headers, data directories and sections, read from its bytes."""

    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise ValueError("not a Windows executable (no MZ header)")
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("not a Windows executable (no PE signature)")
        (self.machine, n_sections, self.timestamp, self.symbol_table, self.symbol_count,
         optional_size, self.characteristics) = struct.unpack_from("<HHIIIHH", data, pe + 4)
        opt = pe + 24
        if struct.unpack_from("<H", data, opt)[0] != 0x20B:
            raise ValueError("not a 64-bit (PE32+) image")
        self.image_base = struct.unpack_from("<Q", data, opt + 24)[0]
        n_dirs = struct.unpack_from("<I", data, opt + 108)[0]
        self.directories = [struct.unpack_from("<II", data, opt + 112 + 8 * i) for i in range(n_dirs)]
        self.sections = []
        table = opt + optional_size
        for i in range(n_sections):
            raw = struct.unpack_from("<8sIIII", data, table + 40 * i)
            name = raw[0].rstrip(b"\0").decode("latin-1")
            if name.startswith("/"):  # a long name, kept in the string table
                name = self.long_name(int(name[1:]))
            self.sections.append({"name": name, "vsize": raw[1], "rva": raw[2],
                                  "rawsize": raw[3], "raw": raw[4]})

    def long_name(self, offset):
        strings = self.symbol_table + 18 * self.symbol_count
        end = self.data.index(b"\0", strings + offset)
        return self.data[strings + offset:end].decode("latin-1")

    def directory(self, index):
        return self.directories[index] if index < len(self.directories) else (0, 0)

    def offset(self, rva):
        for s in self.sections:
            if s["rva"] <= rva < s["rva"] + max(s["vsize"], s["rawsize"]):
                if rva - s["rva"] >= s["rawsize"]:
                    raise ValueError(f"RVA {rva:#x} lies in uninitialised data")
                return s["raw"] + rva - s["rva"]
        raise ValueError(f"RVA {rva:#x} lies in no section")

    def u16(self, rva):
        return struct.unpack_from("<H", self.data, self.offset(rva))[0]

    def u32(self, rva):
        return struct.unpack_from("<I", self.data, self.offset(rva))[0]

    def u64(self, rva):
        return struct.unpack_from("<Q", self.data, self.offset(rva))[0]

    def text(self, rva):
        start = self.offset(rva)
        return self.data[start:self.data.index(b"\0", start)].decode("latin-1")

    def section(self, name):
        return next((s for s in self.sections if s["name"] == name), None)

    def symbols(self):
        """The COFF symbol table as a map from name to RVA, for symbols in a section."""
        table = {}
        i = 0
        while i < self.symbol_count:
            at = self.symbol_table + 18 * i
            raw_name, value, section, _, _, aux = struct.unpack_from("<8sIhHBB", self.data, at)
            i += 1 + aux
            if not 0 < section <= len(self.sections):
                continue
            if raw_name[:4] == b"\0\0\0\0":
                name = self.long_name(struct.unpack_from("<I", raw_name, 4)[0])
            else:
                name = raw_name.rstrip(b"\0").decode("latin-1")
            table.setdefault(name, self.sections[section - 1]["rva"] + value)
        return table


def imports(image):
    """DLL name to a list of ("name", NAME) or ("ordinal", N) entries, in table order."""
    rva, size = image.directory(1)
    result = {}
    if rva == 0:
        return result
    at = rva
    while True:
        lookup, _, _, name_rva, thunks = struct.unpack("<IIIII", image.data[image.offset(at):image.offset(at) + 20])
        if name_rva == 0:
            break
        entries = []
        entry = lookup or thunks
        while True:
            value = image.u64(entry)
            if value == 0:
                break
            if value & (1 << 63):
                entries.append(("ordinal", value & 0xFFFF))
            else:
                entries.append(("name", image.text(value + 2)))
            entry += 8
        result[image.text(name_rva)] = entries
        at += 20
    return result


def exports(image):
    """(recorded DLL name, ordinal base, [(ordinal, name or None)])."""
    rva, size = image.directory(0)
    if rva == 0:
        return None, 0, []
    (_, _, _, _, name_rva, base, n_functions, n_names, functions, names,
     ordinals) = struct.unpack_from("<IIHHIIIIIII", image.data, image.offset(rva))
    named = {}
    for i in range(n_names):
        named[image.u16(ordinals + 2 * i)] = image.text(image.u32(names + 4 * i))
    listed = [(base + i, named.get(i)) for i in range(n_functions) if image.u32(functions + 4 * i)]
    return image.text(name_rva), base, listed


def resources(image):
    """(type, name, language) to bytes; names are strings or numbers."""
    rva, _ = image.directory(2)
    found = {}
    if rva == 0:
        return found

    def entries(directory):
        named, numbered = struct.unpack_from("<HH", image.data, image.offset(directory + 12))
        for i in range(named + numbered):
            key, target = struct.unpack_from("<II", image.data, image.offset(directory + 16 + 8 * i))
            if key & 0x80000000:
                at = rva + (key & 0x7FFFFFFF)
                length = image.u16(at)
                start = image.offset(at + 2)
                key = image.data[start:start + 2 * length].decode("utf-16-le")
            yield key, target

    for kind, t in entries(rva):
        for name, n in entries(rva + (t & 0x7FFFFFFF)):
            for language, leaf in entries(rva + (n & 0x7FFFFFFF)):
                data_rva, size = struct.unpack_from("<II", image.data, image.offset(rva + leaf))
                start = image.offset(data_rva)
                found[(kind, name, language)] = image.data[start:start + size]
    return found


def aligned_vector_moves(path, objdump):
    """The instructions of the file's code that move a 256- or 512-bit vector aligned."""
    listing = subprocess.run([objdump, "-d", "--no-show-raw-insn", path], check=True,
                             capture_output=True, text=True).stdout
    return [line.strip() for line in listing.splitlines() if ALIGNED_VECTOR_MOVE.search(line)]


def check(path, version, resource_dir, objdump):
    """The broken rules of the file at path, as {rule: message}."""
    data = open(path, "rb").read()
    image = Image(data)
    broken = {}
    file_name = os.path.basename(path)

    got = imports(image)
    if got != EXPECTED_IMPORTS:
        lines = [f"{dll}: {', '.join(n if k == 'name' else f'#{n}' for k, n in got.get(dll, []))}"
                 for dll in sorted(set(got) | set(EXPECTED_IMPORTS))]
        broken["imports"] = "imports are not exactly the expected ones: " + "; ".join(lines)

    recorded, base, listed = exports(image)
    if recorded != file_name or base != 1 or listed != [(1, "ext_main")]:
        broken["exports"] = f"exports: recorded name {recorded!r}, ordinal base {base}, entries {listed}"

    if image.directory(9) != (0, 0) or image.section(".tls"):
        broken["tls"] = f"has a TLS directory {image.directory(9)}"

    # A string table may remain for long section names (the debug link's), but no symbol.
    long_names = {s["name"] for s in image.sections if len(s["name"]) > 8}
    if image.symbol_count != 0:
        broken["symbols"] = f"has a COFF symbol table of {image.symbol_count} symbols"
    elif image.symbol_table != 0:
        size = struct.unpack_from("<I", data, image.symbol_table)[0]
        strings = data[image.symbol_table + 4:image.symbol_table + size].split(b"\0")
        extra = {t.decode("latin-1") for t in strings if t} - long_names
        if extra:
            broken["symbols"] = f"its string table holds more than section names: {sorted(extra)}"

    debug = [s["name"] for s in image.sections if s["name"].startswith((".debug", ".zdebug"))]
    if debug or image.directory(6) != (0, 0):
        broken["debug-sections"] = f"has debug sections {debug} / directory {image.directory(6)}"

    link = image.section(".gnu_debuglink")
    debug_path = path + ".debug"
    if link is None:
        broken["debug-link"] = "has no debug link"
    else:
        content = data[link["raw"]:link["raw"] + link["vsize"]]
        name = content[:content.index(b"\0")].decode("latin-1")
        crc = struct.unpack_from("<I", content, (len(name) + 4) & ~3)[0]
        if name != file_name + ".debug":
            broken["debug-link"] = f"debug link names {name!r}"
        elif not os.path.isfile(debug_path):
            broken["debug-link"] = f"no debug file {debug_path}"
        elif zlib.crc32(open(debug_path, "rb").read()) != crc:
            broken["debug-link"] = "the debug file's checksum differs from the debug link's"

    if len(data) > MAX_SIZE:
        broken["size"] = f"is {len(data)} bytes, more than {MAX_SIZE}"

    found = resources(image)
    wanted = {
        ("Z19OBJECTPROPERTIES", "Z19OBJECTPROPERTIES", US_ENGLISH):
            open(os.path.join(resource_dir, "object_properties.json"), "rb").read(),
        (24, 2, US_ENGLISH): open(os.path.join(resource_dir, "manifest.xml"), "rb").read(),
    }
    problems = [f"{key} differs or is missing" for key, want in wanted.items() if found.get(key) != want]
    version_data = found.get((16, 1, US_ENGLISH), b"")
    version_text = version_data.decode("utf-16-le", errors="replace")
    for key in ("FileVersion", "ProductVersion"):
        if not re.search(key + "\0+" + re.escape(version) + r"\.[0-9a-f]{11}\0", version_text):
            problems.append(f"the version resource's {key} is not {version}.<build id>")
    if set(found) != set(wanted) | {(16, 1, US_ENGLISH)}:
        problems.append(f"resources present: {sorted(map(str, found))}")
    if problems:
        broken["resources"] = "resources: " + "; ".join(problems)

    # The constructor list lies between the linker's markers: -1, the entries, then 0. Its
    # address comes from the module's own symbols or, once stripped, from its debug file's.
    symbols = image.symbols()
    if "__CTOR_LIST__" not in symbols and os.path.isfile(debug_path):
        symbols = Image(open(debug_path, "rb").read()).symbols()
    if "__CTOR_LIST__" not in symbols:
        broken["static-constructors"] = "the constructor list cannot be found"
    else:
        at = symbols["__CTOR_LIST__"]
        entries = []
        if image.u64(at) == 0xFFFFFFFFFFFFFFFF:
            at += 8
            while image.u64(at) != 0:
                entries.append(image.u64(at))
                at += 8
        if entries:
            by_address = {image.image_base + rva: name for name, rva in symbols.items()
                          if not name.startswith(".")}
            names = ", ".join(by_address.get(e, hex(e)) for e in entries)
            broken["static-constructors"] = (
                f"has {len(entries)} static constructor(s), which its entry point does not run: {names}")

    moves = aligned_vector_moves(path, objdump)
    if moves:
        broken["aligned-vector-moves"] = (f"{len(moves)} aligned vector move(s) with memory, "
                                          f"the first: {moves[0]}")
    return broken


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("module")
    parser.add_argument("--version", required=True)
    parser.add_argument("--resources", required=True, help="folder of the resource sources")
    parser.add_argument("--objdump", default="x86_64-w64-mingw32-objdump",
                        help="the disassembler for the module's code")
    parser.add_argument("--rules", default=",".join(RULES), help="comma-separated rules")
    parser.add_argument("--expect-rejected", default=None, help="comma-separated rules")
    args = parser.parse_args()
    selected = set(args.rules.split(","))
    unknown = (selected | set((args.expect_rejected or "").split(",")) - {""}) - set(RULES)
    if unknown:
        print(f"FAIL: unknown rules {sorted(unknown)}", file=sys.stderr)
        return 1
    try:
        broken = check(args.module, args.version, args.resources, args.objdump)
    except (OSError, ValueError, struct.error, subprocess.CalledProcessError) as e:
        print(f"FAIL: {args.module}: {e}", file=sys.stderr)
        return 1
    broken = {rule: message for rule, message in broken.items() if rule in selected}
    names = ", ".join(r for r in RULES if r in selected)
    return verdict(args.module, RULES, broken, args.expect_rejected,
                   f"{os.path.getsize(args.module)} bytes; these rules hold: {names}")

if __name__ == "__main__":
    sys.exit(main())
