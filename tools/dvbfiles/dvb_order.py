#!/usr/bin/python3
"""The DVB user database's "dvb_order_<n>" files (one user's reservations), read and written
outside the box.

The file is a compressed record file (compress_file.py) whose records, in order, are:
  - version (1, 27), the keep time (4, signed), the conflict interval and the advance-remind
    time (4 each, seconds) and the reservation count N (2);
  - N reservations: the name length L (2) and L name bytes, the start block (8: year since
    1900 (2), month 0-11, day, hour, minute, second, an unused byte), the frequency (4), the
    duration in seconds (4), the service id, event id and service type (2 each), the week (1:
    bit 0 Sunday .. bit 6 Saturday), the status (1: 0 waiting, any other written as 3), the
    flags (1: bit 0 excluded, bit 1 made from an EPG event) and the rating (1, signed).
Multi-byte values are little-endian; every field is one record.

    dvb_order.py FILE          prints the file as JSON (names as hex)
    dvb_order.py write FILE    writes FILE from the JSON on standard input (the printed form;
                               "count" may go beyond what the box keeps)
"""
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import dvb_user  # noqa: E402

START = struct.Struct("<HBBBBBB")
START_FIELDS = ("year", "month", "day", "hour", "minute", "second", "unused")
FIELDS = (("frequency", "I"), ("duration", "I"), ("service_id", "H"), ("event_id", "H"), ("service_type", "H"),
          ("week", "B"), ("status", "B"), ("flags", "B"), ("rating", "b"))


def read(data):
    field, raw = dvb_user.field_reader(data)
    out = {"truncated": False, "orders": []}
    try:
        out["version"] = field("B")
        out["keep_time"] = field("i")
        out["conflict_interval"] = field("I")
        out["advance_remind"] = field("I")
        out["count"] = field("H")
        for _ in range(out["count"]):
            order = {"name": raw(field("H")).hex()}
            order["start"] = dict(zip(START_FIELDS, START.unpack(raw(START.size))))
            for name, code in FIELDS:
                order[name] = field(code)
            out["orders"].append(order)
    except dvb_user.Truncated:
        out["truncated"] = True
    return out


def records(doc):
    """The records of a file, in order, from the printed form."""
    orders = doc.get("orders", [])
    out = [bytes([doc.get("version", 27)]), struct.pack("<i", doc.get("keep_time", -2)),
           struct.pack("<I", doc.get("conflict_interval", 300)), struct.pack("<I", doc.get("advance_remind", 60)),
           struct.pack("<H", doc.get("count", len(orders)))]
    for o in orders:
        name = bytes.fromhex(o.get("name", ""))
        out.append(struct.pack("<H", len(name)))
        if name:
            out.append(name)
        start = o.get("start", {})
        out.append(START.pack(*(start.get(n, 0) for n in START_FIELDS)))
        defaults = {"event_id": 0xFFFF, "service_type": 1}
        out += [struct.pack("<" + code, o.get(name, defaults.get(name, 0))) for name, code in FIELDS]
    return out


def main(argv):
    return dvb_user.tool_main(argv, __doc__, read, records)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
