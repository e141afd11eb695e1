#!/usr/bin/env python3
"""Wraps an MPEG-1 system stream of 2,324-byte packs (ffmpeg -f vcd -packetsize 2324) the way a
video CD keeps it, for the MPEG-1 players' tests and the box's media files.

  cdxa_wrap.py [cdxa] IN OUT [--lead N] [--bad-sync K]
      A RIFF "CDXA" file (the ".dat" copy of a disc track): the 44-byte RIFF header, then raw
      2,352-byte Mode-2 Form-2 sectors (sync, header, subheader, the pack, a zero EDC). N
      empty sectors (zero payload) come first (30 by default, as on a disc); --bad-sync K
      spoils the sync of every K-th sector.
  cdxa_wrap.py track IN OUT RECORD [--lead N] [--gap K] [--track T] [--duration-ms D]
      A raw track image of 2,324-byte sectors: N empty sectors (all zero) of another track,
      then the packs with an empty sector after every K-th pack, then two empty sectors; the
      track record (number, duration, start, length) goes to RECORD as JSON.
"""
import argparse
import json
import struct
import sys

PACK = 2324
RAW = 2352
SYNC = b"\x00" + b"\xff" * 10 + b"\x00"


def bcd(v):
    return ((v // 10) << 4) | (v % 10)


def sector_head(lba, submode):
    addr = lba + 150  # two seconds of pregap before the first sector
    minute, rest = divmod(addr, 75 * 60)
    second, frame = divmod(rest, 75)
    header = bytes([bcd(minute), bcd(second), bcd(frame), 2])
    sub = bytes([1, 0, submode, 0]) * 2
    return SYNC + header + sub


def packs_of(data):
    if len(data) % PACK:
        sys.exit("the stream is not made of %d-byte packs" % PACK)
    return [data[i:i + PACK] for i in range(0, len(data), PACK)]


def cdxa(args):
    packs = packs_of(open(args.input, "rb").read())
    body = bytearray()
    sectors = [bytes(PACK)] * args.lead + packs
    for n, payload in enumerate(sectors):
        submode = 0x20 if n < args.lead else 0x62  # Form 2; real-time video data
        head = bytearray(sector_head(n, submode))
        if args.bad_sync and n and n % args.bad_sync == 0:
            head[1] = 0x7F
        body += head + payload + bytes(4)
    fmt = struct.pack("<IIHH4sBB", 0, 0, 0x1111, 0, b"XA\x00\x01", 0, 0)[:16]
    riff = b"RIFF" + struct.pack("<I", 36 + len(body)) + b"CDXA" + b"fmt " + struct.pack("<I", 16) + fmt
    riff += b"data" + struct.pack("<I", len(body))
    assert len(riff) == 44
    open(args.output, "wb").write(riff + body)


def track(args):
    packs = packs_of(open(args.input, "rb").read())
    image = bytearray(bytes(PACK) * args.lead)
    start = len(image)
    for n, p in enumerate(packs):
        image += p
        if args.gap and (n + 1) % args.gap == 0:
            image += bytes(PACK)
    image += bytes(PACK) * 2
    open(args.output, "wb").write(image)
    record = {"track": args.track, "duration": args.duration_ms, "start": start, "length": len(image) - start}
    json.dump(record, open(args.record, "w"))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = ap.add_subparsers(dest="mode", required=True)
    c = sub.add_parser("cdxa")
    c.add_argument("input")
    c.add_argument("output")
    c.add_argument("--lead", type=int, default=30)
    c.add_argument("--bad-sync", type=int, default=0)
    t = sub.add_parser("track")
    t.add_argument("input")
    t.add_argument("output")
    t.add_argument("record")
    t.add_argument("--lead", type=int, default=20)
    t.add_argument("--gap", type=int, default=7)
    t.add_argument("--track", type=int, default=2)
    t.add_argument("--duration-ms", type=int, default=0)
    argv = sys.argv[1:]
    if argv and argv[0] not in ("cdxa", "track", "-h", "--help"):
        argv.insert(0, "cdxa")  # the mode may be left out for a CD-XA copy
    args = ap.parse_args(argv)
    cdxa(args) if args.mode == "cdxa" else track(args)


if __name__ == "__main__":
    main()
