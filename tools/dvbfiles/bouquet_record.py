#!/usr/bin/env python3
"""Reads the byte stream of the "dvb_bouquet" record (what the compressed record file holds
once its blocks are unpacked) and prints it as JSON.

Layout, little-endian with 16-bit counts: the bouquet count, then per bouquet its id, the
name length and name bytes, the reference count and (onid, tsid, service_id) triples, the
channel record count and 28-byte channel records (onid, tsid, service_id, channel number,
order, section number, volume compensation, audio mode as 16-bit words, the audio level as a
signed 32-bit word, two reserved words and the two service-order values).

    bouquet_record.py FILE                the "dvb_bouquet" file of the box (compressed record file)
    bouquet_record.py --stream FILE       a file of the byte stream itself
    bouquet_record.py --stream -          the byte stream on standard input

A stream that ends inside a bouquet prints the whole bouquets before it and "truncated": true.
"""
import json
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

RECORD = struct.Struct("<8Hi4H")
FIELDS = ("original_network_id", "transport_stream_id", "service_id", "channel_number", "order",
          "section_number", "volume_compensation", "audio_mode", "audio_level", "reserved1",
          "reserved2", "service_order1", "service_order2")


class Truncated(Exception):
    pass


def read(data):
    at = 0

    def take(n):
        nonlocal at
        if len(data) - at < n:
            raise Truncated()
        at += n
        return data[at - n:at]

    def u16():
        return struct.unpack("<H", take(2))[0]

    out = {"bouquets": [], "truncated": False}
    try:
        count = u16()
        for _ in range(count):
            bouquet = {"bouquet_id": u16()}
            bouquet["name"] = take(u16()).decode("utf-8", "replace")
            bouquet["references"] = [list(struct.unpack("<3H", take(6))) for _ in range(u16())]
            bouquet["channels"] = [dict(zip(FIELDS, RECORD.unpack(take(RECORD.size)))) for _ in range(u16())]
            out["bouquets"].append(bouquet)
    except Truncated:
        out["truncated"] = True
    return out


def main(argv):
    if len(argv) == 3 and argv[1] == "--stream":
        data = sys.stdin.buffer.read() if argv[2] == "-" else open(argv[2], "rb").read()
    elif len(argv) == 2 and not argv[1].startswith("-"):
        import compress_file
        data = b"".join(compress_file.read_blocks(open(argv[1], "rb").read()))
    else:
        sys.stderr.write(__doc__)
        return 2
    json.dump(read(data), sys.stdout, ensure_ascii=False, indent=1)
    sys.stdout.write("\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
