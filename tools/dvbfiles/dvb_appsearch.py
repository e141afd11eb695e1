#!/usr/bin/python3
"""The DVB user database's box-wide lists: "dvb_application" (application deliveries) and
"dvb_searchsegment" (search segments), read and written outside the box.

Both are compressed record files (compress_file.py); every field is one record, little-endian:
  - version (1, 27) and the entry count N (2);
  - "dvb_application": N deliveries of frequency (4, BCD), mode (2), second parameter (4, the
    symbol rate in BCD) and the delivery type (1);
  - "dvb_searchsegment": N segments of start frequency (4, BCD), end frequency (4, BCD) and
    value (4, the step).

    dvb_appsearch.py application|segment FILE          prints the file as JSON
    dvb_appsearch.py application|segment write FILE    writes FILE from the JSON on standard
                                                         input (the printed form; "version" and
                                                         "count" may differ from what the box writes)
"""
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import dvb_user  # noqa: E402

LAYOUTS = {
    "application": (("frequency", "I"), ("mode", "H"), ("symbol_rate", "I"), ("type", "B")),
    "segment": (("begin", "I"), ("end", "I"), ("step", "I")),
}


def reader(layout):
    def read(data):
        field, _ = dvb_user.field_reader(data)
        out = {"truncated": False, "entries": []}
        try:
            out["version"] = field("B")
            out["count"] = field("H")
            for _ in range(out["count"]):
                out["entries"].append({name: field(code) for name, code in layout})
        except dvb_user.Truncated:
            out["truncated"] = True
        return out

    return read


def writer(layout):
    def records(doc):
        entries = doc.get("entries", [])
        out = [bytes([doc.get("version", 27)]), struct.pack("<H", doc.get("count", len(entries)))]
        for e in entries:
            out += [struct.pack("<" + code, e.get(name, 0)) for name, code in layout]
        return out

    return records


def main(argv):
    if len(argv) < 3 or argv[1] not in LAYOUTS:
        print(__doc__, file=sys.stderr)
        return 2
    layout = LAYOUTS[argv[1]]
    return dvb_user.tool_main([argv[0]] + argv[2:], __doc__, reader(layout), writer(layout))


if __name__ == "__main__":
    sys.exit(main(sys.argv))
