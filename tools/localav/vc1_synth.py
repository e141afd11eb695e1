#!/usr/bin/env python3
"""Writes a VC-1 Advanced Profile elementary stream for the container tests of the local
players, and muxes it into a transport stream with ffmpeg.

No encoder here writes VC-1, so the stream is made of real syntax around filler: a sequence
header (the chosen size) and an entry-point header before every I picture, then one frame
start code per picture with its picture type (I, P or B after a chosen group pattern) and
filler bytes that hold no start code. FFmpeg's VC-1 parser reads the headers (size, profile,
picture types); the pictures do not decode, so only container logic can be checked with them.

usage: vc1_synth.py OUT.ts --size 1280x720 --seconds 30 [--gop IBBPBBPBBPBB] [--fps 25]
                    [--profile advanced|main] [--record OUT.json] [--ffmpeg PATH] [--audio]
                    [--big-every N]

--record writes the pictures the generator made: their types and their order in the stream
(the I pictures' numbers let a test find them again in the transport stream by PTS).
--profile main marks the sequence headers with the Main Profile code after muxing (what a
player that reads only the profile field sees of a Simple/Main stream).
"""
import argparse
import json
import os
import random
import subprocess
import sys
import tempfile


class Bits:
    def __init__(self):
        self.out = bytearray()
        self.acc = 0
        self.n = 0

    def put(self, value, width):
        for i in range(width - 1, -1, -1):
            self.acc = (self.acc << 1) | ((value >> i) & 1)
            self.n += 1
            if self.n == 8:
                self.out.append(self.acc)
                self.acc = 0
                self.n = 0

    def trailing(self):
        # A one bit, then zeros to the byte boundary.
        self.put(1, 1)
        while self.n:
            self.put(0, 1)
        return bytes(self.out)


def sequence_header(width, height):
    b = Bits()
    b.put(3, 2)  # PROFILE: advanced
    b.put(3, 3)  # LEVEL
    b.put(1, 2)  # COLORDIFF_FORMAT 4:2:0
    b.put(0, 3)  # FRMRTQ_POSTPROC
    b.put(0, 5)  # BITRTQ_POSTPROC
    b.put(0, 1)  # POSTPROCFLAG
    b.put(width // 2 - 1, 12)  # MAX_CODED_WIDTH
    b.put(height // 2 - 1, 12)  # MAX_CODED_HEIGHT
    b.put(0, 1)  # PULLDOWN
    b.put(0, 1)  # INTERLACE
    b.put(0, 1)  # TFCNTRFLAG
    b.put(0, 1)  # FINTERPFLAG
    b.put(1, 1)  # reserved
    b.put(0, 1)  # PSF
    b.put(0, 1)  # DISPLAY_EXT
    b.put(0, 1)  # HRD_PARAM_FLAG
    return b"\x00\x00\x01\x0f" + b.trailing()


def entry_point():
    b = Bits()
    b.put(0, 1)  # BROKEN_LINK
    b.put(1, 1)  # CLOSED_ENTRY
    b.put(0, 1)  # PANSCAN_FLAG
    b.put(0, 1)  # REFDIST_FLAG
    b.put(0, 1)  # LOOPFILTER
    b.put(0, 1)  # FASTUVMC
    b.put(0, 1)  # EXTENDED_MV
    b.put(0, 2)  # DQUANT
    b.put(0, 1)  # VSTRANSFORM
    b.put(0, 1)  # OVERLAP
    b.put(0, 2)  # QUANTIZER
    b.put(0, 1)  # CODED_SIZE_FLAG
    b.put(0, 1)  # RANGE_MAPY_FLAG
    b.put(0, 1)  # RANGE_MAPUV_FLAG
    return b"\x00\x00\x01\x0e" + b.trailing()


PTYPE = {"I": (0b110, 3), "P": (0b0, 1), "B": (0b10, 2)}


def frame(kind, size, rng):
    b = Bits()
    code, width = PTYPE[kind]
    b.put(code, width)
    b.put(0, 1)  # RNDCTRL
    b.put(8, 5)  # PQINDEX
    head = b.trailing()
    # Filler without two zero bytes in a row: no start code can appear in it.
    filler = bytes(rng.randrange(1, 256) for _ in range(max(0, size - len(head))))
    return b"\x00\x00\x01\x0d" + head + filler


def stream(width, height, seconds, fps, gop, seed, big_every=0):
    rng = random.Random(seed)
    pictures = []
    data = bytearray()
    total = int(round(seconds * fps))
    sizes = {"I": 9000, "P": 2500, "B": 1200}
    groups = 0
    for n in range(total):
        kind = gop[n % len(gop)]
        size = sizes[kind] + rng.randrange(0, 400)
        if kind == "I":
            data += sequence_header(width, height) + entry_point()
            groups += 1
            if big_every and groups % big_every == 0:
                size = 2100000
        data += frame(kind, size, rng)
        pictures.append(kind)
    return bytes(data), pictures


def mark_main(path):
    data = bytearray(open(path, "rb").read())
    at = data.find(b"\x00\x00\x01\x0f")
    count = 0
    while at >= 0:
        if at + 4 < len(data):
            data[at + 4] = (data[at + 4] & 0x3F) | 0x40
            count += 1
        at = data.find(b"\x00\x00\x01\x0f", at + 4)
    open(path, "wb").write(bytes(data))
    return count


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("--size", default="1280x720")
    ap.add_argument("--seconds", type=float, default=30)
    ap.add_argument("--fps", type=int, default=25)
    ap.add_argument("--gop", default="IPPPPPPPPPPPPPPPPPPPPPPPP")
    ap.add_argument("--profile", default="advanced", choices=["advanced", "main"])
    ap.add_argument("--record")
    ap.add_argument("--ffmpeg", default="ffmpeg")
    ap.add_argument("--audio", action="store_true")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--big-every", type=int, default=0, help="every Nth I picture holds 2,100,000 bytes")
    args = ap.parse_args()
    width, height = (int(v) for v in args.size.split("x"))
    if width % 2 or height % 2 or not 2 <= width <= 8192 or not 2 <= height <= 8192:
        sys.exit("size must be even and at most 8192")
    if not args.gop or args.gop[0] != "I" or set(args.gop) - set("IPB"):
        sys.exit("the group must begin with I and hold only I, P and B")
    es, pictures = stream(width, height, args.seconds, args.fps, args.gop, args.seed, args.big_every)
    with tempfile.TemporaryDirectory() as tmp:
        raw = os.path.join(tmp, "video.vc1")
        open(raw, "wb").write(es)
        command = [args.ffmpeg, "-loglevel", "error", "-y", "-fflags", "+genpts", "-r", str(args.fps), "-f", "vc1",
                   "-i", raw]
        if args.audio:
            command += ["-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t", str(args.seconds),
                        "-map", "0:v", "-map", "1:a", "-c:a", "mp2"]
        command += ["-c:v", "copy", "-f", "mpegts", args.out]
        subprocess.run(command, check=True)
    if args.profile == "main":
        mark_main(args.out)
    if args.record:
        with open(args.record, "w") as f:
            json.dump({"fps": args.fps, "pictures": "".join(pictures), "width": width, "height": height}, f)


if __name__ == "__main__":
    main()
