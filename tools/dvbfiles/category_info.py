#!/usr/bin/env python3
"""Reads the "category_info" record of the SI manager (a compressed record file) and prints its
service categories as JSON.

Layout, little-endian, one field per record: the version (1 byte, 2), the category count (1
byte), then per category its number (2 bytes) and language count (2 bytes), and per language
a 4-byte NUL-terminated language code and a 32-byte NUL-terminated name, both zero-filled.

    category_info.py FILE      the "category_info" file of the box

A record that ends inside a category prints the whole categories before it and
"truncated": true; another version prints only the version.
"""
import json
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import compress_file  # noqa: E402


def text(field):
    return field.split(b"\0", 1)[0].decode("utf-8", "replace")


def read(data):
    reader = compress_file.RecordReader(data)

    def field(fmt):
        size = struct.calcsize(fmt)
        piece = reader.read(size)
        if piece is None:
            raise EOFError()
        return struct.unpack(fmt, piece)

    out = {"version": None, "categories": [], "truncated": False}
    try:
        (out["version"],) = field("<B")
        if out["version"] != 2:
            return out
        (count,) = field("<B")
        for _ in range(count):
            (number,) = field("<H")
            (languages,) = field("<H")
            names = []
            for _ in range(languages):
                (language,) = field("<4s")
                (name,) = field("<32s")
                names.append({"language": text(language), "name": text(name)})
            out["categories"].append({"number": number, "names": names})
    except EOFError:
        out["truncated"] = True
    return out


def main(argv):
    if len(argv) != 2 or argv[1].startswith("-"):
        sys.stderr.write(__doc__)
        return 2
    with open(argv[1], "rb") as f:
        json.dump(read(f.read()), sys.stdout, ensure_ascii=False, indent=1)
    sys.stdout.write("\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
