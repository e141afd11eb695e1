#!/usr/bin/python3
"""The DVB user database's "dvb_alarm_<n>" files (one user's alarms), read and written outside
the box.

The file is a compressed record file (compress_file.py) whose records, in order, are:
  - version (1, 27);
  - the number K of alarm types with a conflict time (2), then K entries: type (2) and the
    conflict time in seconds (4), in type order;
  - the alarm count N (2), then N alarms: the start block (8: year since 1900 (2), month 0-11,
    day, hour, minute, second, an unused byte), the duration in seconds (4), the text length L
    (2) and L text bytes, the type (2, signed), the id (1), the week (1: bit d for weekday d,
    1..7 Monday..Sunday) and the flags (1: bit 0 suspended, bit 1 on).
Multi-byte values are little-endian; every field is one record.

    dvb_alarm.py FILE          prints the file as JSON (texts as hex, they are GBK bytes)
    dvb_alarm.py write FILE    writes FILE from the JSON on standard input (the printed form;
                               "count" and texts may go beyond what the box keeps)
"""
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import dvb_user  # noqa: E402

START = struct.Struct("<HBBBBBB")
START_FIELDS = ("year", "month", "day", "hour", "minute", "second", "unused")


def read(data):
    field, raw = dvb_user.field_reader(data)
    out = {"truncated": False, "conflict_times": [], "alarms": []}
    try:
        out["version"] = field("B")
        for _ in range(field("H")):
            out["conflict_times"].append({"type": field("H"), "seconds": field("I")})
        out["count"] = field("H")
        for _ in range(out["count"]):
            start = dict(zip(START_FIELDS, START.unpack(raw(START.size))))
            alarm = {"start": start, "duration": field("I")}
            alarm["text"] = raw(field("H")).hex()
            alarm["type"] = field("h")
            alarm["id"] = field("B")
            alarm["week"] = field("B")
            flags = field("B")
            alarm["suspended"], alarm["on"] = bool(flags & 1), bool(flags & 2)
            out["alarms"].append(alarm)
    except dvb_user.Truncated:
        out["truncated"] = True
    return out


def records(doc):
    """The records of a file, in order, from the printed form."""
    out = [bytes([doc.get("version", 27)])]
    conflicts = doc.get("conflict_times", [])
    out.append(struct.pack("<H", len(conflicts)))
    for c in conflicts:
        out += [struct.pack("<H", c["type"]), struct.pack("<I", c["seconds"])]
    alarms = doc.get("alarms", [])
    out.append(struct.pack("<H", doc.get("count", len(alarms))))
    for a in alarms:
        start = a.get("start", {})
        out.append(START.pack(*(start.get(name, 0) for name in START_FIELDS)))
        out.append(struct.pack("<I", a.get("duration", 0)))
        text = bytes.fromhex(a.get("text", ""))
        out.append(struct.pack("<H", len(text)))
        if text:
            out.append(text)
        out += [struct.pack("<h", a.get("type", -1)), bytes([a.get("id", 255)]), bytes([a.get("week", 0)]),
                bytes([(1 if a.get("suspended") else 0) | (2 if a.get("on", True) else 0)])]
    return out


def main(argv):
    return dvb_user.tool_main(argv, __doc__, read, records)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
