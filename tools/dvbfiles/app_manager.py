#!/usr/bin/python3
"""The application manager's registry file "appManager", read outside the box.

The file is a compressed record file (compress_file.py) whose records, in order, are:
  - version (1, always 2) and the configuration CRC (4);
  - one item after another until the end of the file:
    entry, exitpage (each a 2-byte length and that many bytes), the link count (2) and per
    link its linkname and savedapx (each a 1-byte length and that many bytes), location,
    mainpage, currentTypeUrl, name, source (2-byte lengths), the URL count (2) and each URL
    (2-byte length), endtime (nine 4-byte values), the remote-key count (2) and per key its
    code (2), key_app (1) and URL (2-byte length), monitorInterval, size, productId (4
    each), version major and minor, monitorType, storage, priority, exitprompt, key_app and
    in_nvram (1 each).
Numbers are little-endian. A text longer than 2,047 bytes is stored as several records of at
most 2,047 bytes. An item cut by the end of the file is printed with the fields read so far.

    app_manager.py FILE       prints the file as JSON ({"version", "config_crc", "items"})
"""
import json
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import compress_file  # noqa: E402

CHUNK = compress_file.RECORD_CAPACITY - 1
TEXTS_BEFORE_URLS = ("location", "mainpage", "currentTypeUrl", "name", "source")
NUMBERS = (("monitorInterval", 4), ("size", 4), ("productId", 4), ("version_major", 1),
           ("version_minor", 1), ("monitorType", 1), ("storage", 1), ("priority", 1),
           ("exitprompt", 1), ("key_app", 1), ("in_nvram", 1))


class Cut(Exception):
    """The file ended inside a field."""


class Fields:
    def __init__(self, data):
        self.records = compress_file.RecordReader(data)

    def raw(self, length):
        out = b""
        while length > 0:
            n = min(length, CHUNK)
            piece = self.records.read(n)
            if piece is None:
                raise Cut()
            out += piece
            length -= n
        return out

    def number(self, width):
        return int.from_bytes(self.raw(width), "little")

    def text(self, width=2):
        return self.raw(self.number(width)).decode("latin-1")


def read_item(fields, item):
    item["entry"] = fields.raw(item.pop("entry_length")).decode("latin-1")
    item["exitpage"] = fields.text()
    count = fields.number(2)
    item["links"] = []
    for _ in range(count):
        link = {"linkname": fields.text(1)}
        item["links"].append(link)
        link["savedapx"] = fields.text(1)
    for name in TEXTS_BEFORE_URLS:
        item[name] = fields.text()
    count = fields.number(2)
    item["urls"] = []
    for _ in range(count):
        item["urls"].append(fields.text())
    item["endtime"] = list(struct.unpack("<9i", fields.raw(36)))
    count = fields.number(2)
    item["irkeys"] = []
    for _ in range(count):
        key = {"keycode": fields.number(2), "key_app": fields.number(1)}
        key["url"] = fields.text()
        item["irkeys"].append(key)
    for name, width in NUMBERS:
        item[name] = fields.number(width)


def read(data):
    """The registry of the file's bytes: a dict, or None for a file of another version."""
    fields = Fields(data)
    try:
        version = fields.number(1)
    except Cut:
        return None
    if version != 2:
        return None
    out = {"version": version, "config_crc": None, "items": []}
    try:
        out["config_crc"] = fields.number(4)
        while True:
            item = {"entry_length": fields.number(2)}
            out["items"].append(item)
            read_item(fields, item)
    except Cut:
        pass
    for item in out["items"]:
        item.pop("entry_length", None)
    return out


def main(argv):
    if len(argv) == 2:
        with open(argv[1], "rb") as f:
            print(json.dumps(read(f.read()), indent=1))
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
