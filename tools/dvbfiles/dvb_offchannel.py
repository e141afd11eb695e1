#!/usr/bin/python3
"""The DVB user database's "dvb_offchannel" file, read and written outside the box.

The file is a compressed record file (compress_file.py) whose records, in order, are:
  - version (1, 27), volume x 256 + audio mode (2), mute (1) and user count N (1);
  - N entries: the user id (1), then that user's off-channel record:
      audio language (4), week flag (1), week start (4), channel count C (2), the bitmap of
      the channel arrays that have an off-channel (2); for each bit set from the lowest: the
      off-channel's number (2), frequency (4) and service id (2); the off-channel type (2);
      the bouquet link count L (2) and L links: frequency (4), service id (2), bouquet id (2);
      then C channels: audio (mode << 4 | track, 1), volume (1), audio level (1), seconds
      watched (2), times watched (2).
Multi-byte values are little-endian; every field is one record.

    dvb_offchannel.py FILE          prints the file as JSON
    dvb_offchannel.py write FILE    writes FILE from the JSON on standard input (the printed form)
"""
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import dvb_user  # noqa: E402

CHANNEL_FIELDS = (("audio", "B"), ("volume", "B"), ("audio_level", "B"), ("stat_duration", "H"), ("stat_times", "H"))


def read_record(field):
    r = {"audio_language": dvb_user.cstring(field("4s")), "week": field("B"), "week_start": field("I"),
         "channel_count": field("H")}
    bitmap = field("H")
    r["off_channels"] = []
    for k in range(16):
        if bitmap & (1 << k):
            r["off_channels"].append({"array": k, "number": field("H"), "frequency": field("I"),
                                      "service_id": field("H")})
    r["off_type"] = field("H")
    r["links"] = [{"frequency": field("I"), "service_id": field("H"), "bouquet_id": field("H")}
                  for _ in range(field("H"))]
    r["channels"] = [{name: field(code) for name, code in CHANNEL_FIELDS} for _ in range(r["channel_count"])]
    return r


def read(data):
    field, _ = dvb_user.field_reader(data)

    out = {"truncated": False, "users": []}
    try:
        out["version"] = field("B")
        word = field("H")
        out["volume"], out["audio_mode"] = word >> 8, word & 0xFF
        out["mute"] = field("B")
        for _ in range(field("B")):
            user_id = field("B")
            out["users"].append({"id": user_id, "record": read_record(field)})
    except dvb_user.Truncated:
        out["truncated"] = True
    return out


def records(doc):
    """The records of a file, in order, from the printed form."""
    out = [bytes([doc.get("version", 27)]),
           struct.pack("<H", ((doc.get("volume", 0) << 8) | (doc.get("audio_mode", 0) & 0xFF)) & 0xFFFF),
           bytes([doc.get("mute", 0)]), bytes([doc.get("count", len(doc["users"]))])]
    for entry in doc["users"]:
        r = entry.get("record", {})
        channels = r.get("channels", [])
        out.append(bytes([entry["id"]]))
        out.append(r.get("audio_language", "").encode("latin-1")[:3].ljust(4, b"\0"))
        out.append(struct.pack("<B", r.get("week", 0)))
        out.append(struct.pack("<I", r.get("week_start", 0)))
        out.append(struct.pack("<H", r.get("channel_count", len(channels))))
        offs = r.get("off_channels", [])
        out.append(struct.pack("<H", sum(1 << o["array"] for o in offs)))
        for o in sorted(offs, key=lambda o: o["array"]):
            out += [struct.pack("<H", o.get("number", 0)), struct.pack("<I", o.get("frequency", 0)),
                    struct.pack("<H", o.get("service_id", 0))]
        out.append(struct.pack("<H", r.get("off_type", 0)))
        links = r.get("links", [])
        out.append(struct.pack("<H", len(links)))
        for link in links:
            out += [struct.pack("<I", link.get("frequency", 0)), struct.pack("<H", link.get("service_id", 0)),
                    struct.pack("<H", link.get("bouquet_id", 0))]
        for c in channels:
            out += [struct.pack("<" + code, c.get(name, 0)) for name, code in CHANNEL_FIELDS]
    return out


def main(argv):
    return dvb_user.tool_main(argv, __doc__, read, records)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
