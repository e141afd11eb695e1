#!/usr/bin/env python3
"""The floor of the EIT intake bench: an independent walk of a transport stream's EIT (PID
0x12 packets reassembled into sections, CRC checked, each section's event loop walked without
decoding its descriptors). Prints one JSON object: the sections, distinct sections, events of
the distinct sections, raw bytes of the distinct sections, CRC failures and the walk's seconds.
  eit_section_walk.py FILE.ts"""
import json
import sys
import time

TABLE = []
for i in range(256):
    c = i << 24
    for _ in range(8):
        c = ((c << 1) ^ 0x04C11DB7) if c & 0x80000000 else (c << 1)
    TABLE.append(c & 0xFFFFFFFF)


def crc32(data):
    c = 0xFFFFFFFF
    for b in data:
        c = ((c << 8) & 0xFFFFFFFF) ^ TABLE[(c >> 24) ^ b]
    return c


def main(path):
    data = open(path, "rb").read()
    t0 = time.monotonic()
    sections = bad = 0
    distinct = {}
    buf = bytearray()
    started = False

    def take(section):
        nonlocal sections, bad
        if crc32(section) != 0:
            bad += 1
            return
        sections += 1
        key = bytes(section[:8])
        if key in distinct:
            return
        events, pos, end = 0, 14, len(section) - 4
        while pos + 12 <= end:
            pos += 12 + (((section[pos + 10] & 0x0F) << 8) | section[pos + 11])
            events += 1
        distinct[key] = (events, len(section))

    for off in range(0, len(data) - 187, 188):
        p = data[off:off + 188]
        if p[0] != 0x47 or (((p[1] & 0x1F) << 8) | p[2]) != 0x12 or not (p[3] & 0x10):
            continue
        pos = 4 + (1 + p[4] if p[3] & 0x20 else 0)
        if p[1] & 0x40:
            pointer = p[pos]
            if started:
                buf += p[pos + 1:pos + 1 + pointer]
            buf = bytearray(buf) if started else bytearray()
            rest = p[pos + 1 + pointer:]
            pending = [bytes(buf)] if started else []
            buf = bytearray(rest)
            started = True
        else:
            pending = []
            if started:
                buf += p[pos:]
        for chunk in pending:
            if len(chunk) >= 3:
                n = 3 + (((chunk[1] & 0x0F) << 8) | chunk[2])
                if len(chunk) >= n:
                    take(chunk[:n])
        # Sections that end inside this packet, one after another.
        while len(buf) >= 3 and buf[0] != 0xFF:
            n = 3 + (((buf[1] & 0x0F) << 8) | buf[2])
            if len(buf) < n:
                break
            take(bytes(buf[:n]))
            buf = buf[n:]
        if buf[:1] == b"\xff":
            buf = bytearray()
            started = False
    seconds = time.monotonic() - t0
    events = sum(e for e, _ in distinct.values())
    print(json.dumps({"sections": sections, "distinct_sections": len(distinct), "events": events,
                      "distinct_bytes": sum(n for _, n in distinct.values()), "crc_failures": bad,
                      "seconds": round(seconds, 3)}))


main(sys.argv[1])
