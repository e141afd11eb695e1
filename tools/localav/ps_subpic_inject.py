#!/usr/bin/env python3
"""Adds DVD sub-picture streams to an MPEG-2 program stream ffmpeg wrote (ffmpeg encodes DVD
sub-pictures only from bitmap subtitles):

    ps_subpic_inject.py IN.vob OUT.vob [IDS] [EVERY]

IDS is a comma-separated list of private-stream-1 sub-stream ids (default 0x20,0x21,0x22).
After every EVERY packs of IN.vob (default 100) one pack is put in
for the next id of the list in turn: the SCR of the pack before it, and a private-stream-1
packet stamped 200 ms after that SCR, holding a minimal sub-picture unit (two bytes of
run-length picture data and one display control sequence that starts the display and ends).
The unit's picture bytes are its running number, so the units can be told apart. Packs of
2,048 bytes are filled to that size with a padding packet. The units are printed on standard
output as JSON: [{"id": 32, "pts": 90 kHz ticks, "unit": "hex bytes"}, ...], in file order.
`ffprobe -show_streams OUT.vob` then lists a dvd_subtitle stream for each id."""
import json
import sys

PACK = b"\x00\x00\x01\xba"


def scr_of(header):
    """The 33-bit SCR base of an MPEG-2 pack header."""
    b = int.from_bytes(header[4:9], "big")
    return ((b >> 35) & 7) << 30 | ((b >> 19) & 0x7FFF) << 15 | ((b >> 3) & 0x7FFF)


def pts_bytes(pts):
    return bytes([0x21 | ((pts >> 29) & 0x0E), (pts >> 22) & 0xFF, ((pts >> 14) & 0xFE) | 1, (pts >> 7) & 0xFF,
                  ((pts << 1) & 0xFE) | 1])


def unit(number):
    """A sub-picture unit: size, offset of the control sequence, two picture bytes, then the
    control sequence (delay 0, offset of itself as the last, start display, end)."""
    picture = bytes([number & 0xFF, (number >> 8) & 0xFF])
    control_at = 4 + len(picture)
    control = (0).to_bytes(2, "big") + control_at.to_bytes(2, "big") + b"\x01\xff"
    body = picture + control
    return (4 + len(body)).to_bytes(2, "big") + control_at.to_bytes(2, "big") + body


def packs(data):
    """The offsets of the pack headers of a program stream."""
    out = []
    at = data.find(PACK)
    while at >= 0:
        out.append(at)
        at = data.find(PACK, at + 4)
    return out


def main():
    if len(sys.argv) < 3:
        raise SystemExit(__doc__)
    source, target = sys.argv[1], sys.argv[2]
    ids = [int(v, 0) for v in sys.argv[3].split(",")] if len(sys.argv) > 3 else [0x20, 0x21, 0x22]
    every = int(sys.argv[4]) if len(sys.argv) > 4 else 100
    if any(not 0x20 <= i <= 0x3F for i in ids) or every < 1:
        raise SystemExit("sub-picture ids are 0x20-0x3f; EVERY is at least 1")
    with open(source, "rb") as f:
        data = f.read()
    starts = packs(data)
    if not starts or starts[0] != 0 or (data[4] & 0xC0) != 0x40:
        raise SystemExit("%s is not an MPEG-2 program stream" % source)
    out = bytearray()
    units = []
    for n, at in enumerate(starts):
        end = starts[n + 1] if n + 1 < len(starts) else len(data)
        out += data[at:end]
        if (n + 1) % every:
            continue
        header = data[at:at + 14]
        pts = (scr_of(header) + 18000) % (1 << 33)
        number = len(units)
        sub = ids[number % len(ids)]
        spu = unit(number)
        payload = bytes([0x81, 0x80, 0x05]) + pts_bytes(pts) + bytes([sub]) + spu
        packet = b"\x00\x00\x01\xbd" + len(payload).to_bytes(2, "big") + payload
        pack = bytearray(header[:13]) + bytes([0xF8]) + packet
        if end - at == 2048 and len(pack) + 6 <= 2048:
            pad = 2048 - len(pack) - 6
            pack += b"\x00\x00\x01\xbe" + pad.to_bytes(2, "big") + b"\xff" * pad
        out += pack
        units.append({"id": sub, "pts": pts, "unit": spu.hex()})
    with open(target, "wb") as f:
        f.write(out)
    json.dump(units, sys.stdout)
    sys.stdout.write("\n")


if __name__ == "__main__":
    main()
