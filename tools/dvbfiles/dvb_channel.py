#!/usr/bin/python3
"""A user's channel file "dvb_channel_<n>", written outside the box.

The file is a compressed record file (compress_file.py); its records, in order, are:
  - version (1; 27, or 26 for the older files), sort type (2), first channel number (2) and
    the list flags (1: bit 0 arranged, bits 1-2 the list mode);
  - for each of the ten channel arrays: the channel count (2), then one record per channel:
    name length L (2) and L bytes of name, frequency (4), service id (2), audio language (8),
    the user channel number (2, version 27 only), favourite slots 0-8 (2 each), logical
    channel number, user channel number, EPG sort, type (2 each), settings 1 and 2 and lock
    (1 each), content type (2), flags (1: bits 0-1 hide, bit 2 valid, bit 3 skip) and the
    user lock mask (2).
Multi-byte values are little-endian.

    dvb_channel.py write FILE     writes FILE from the JSON on standard input:
        {"version": 26, "sort_type": 11, "first_number": 1, "flags": 0,
         "arrays": [[{"name": "A", "frequency": 1048576, "service_id": 1, "user_channel": 5,
                      ...}, ...], ...]}
      missing arrays are empty and missing fields 0 ("audio_language" "chi"); "count" in place
      of an array's length and "cut" (bytes kept of a channel record) make damaged files.
"""
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import dvb_user  # noqa: E402

ARRAYS = 10


def channel(c, version):
    name = c.get("name", "").encode("utf-8")
    out = struct.pack("<H", len(name)) + name
    out += struct.pack("<IH", c.get("frequency", 0), c.get("service_id", 0))
    out += c.get("audio_language", "chi").encode("latin-1")[:7].ljust(8, b"\0")
    if version != 26:
        out += struct.pack("<H", c.get("user_channel", 0xFFFF))
    favorites = (list(c.get("favorites", [])) + [0] * 9)[:9]
    out += struct.pack("<9H", *favorites)
    out += struct.pack("<HHHH", c.get("logic_channel", 0xFFFF), c.get("user_channel", 0xFFFF), c.get("epg_sort", 0),
                       c.get("type", 1))
    out += struct.pack("<BBBH", c.get("setting1", 0), c.get("setting2", 0), c.get("lock", 0), c.get("content_type", 0))
    flags = (c.get("hide", 0) & 3) | (4 if c.get("valid", True) else 0) | (8 if c.get("skip") else 0)
    out += struct.pack("<BH", flags, c.get("user_lock_mask", 0))
    return out[:c["cut"]] if "cut" in c else out


def records(doc):
    version = doc.get("version", 27)
    out = [struct.pack("<BHHB", version, doc.get("sort_type", 11), doc.get("first_number", 1), doc.get("flags", 0))]
    arrays = (list(doc.get("arrays", [])) + [[]] * ARRAYS)[:ARRAYS]
    for array in arrays:
        if isinstance(array, dict):
            count, chans = array.get("count", len(array.get("channels", []))), array.get("channels", [])
        else:
            count, chans = len(array), array
        out.append(struct.pack("<H", count))
        out += [r for r in (channel(c, version) for c in chans) if r]
    return out


def main(argv):
    return dvb_user.tool_main(argv, __doc__, None, records)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
