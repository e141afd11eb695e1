#!/usr/bin/env python3
"""Writes an MPEG-2 transport stream whose picture is one flat colour per second, for seek
tests that read the picture back:

    colour_steps.py FFMPEG OUT.ts [SECONDS]

Second i (0-based) shows colour i of a table of distinct colours (levels 40, 100, 160 and 220
of red, green and blue, at least 60 apart in one channel), made with ffmpeg's `color` source,
one second each, joined by the concat demuxer and encoded once (25 pictures a second, an
I-picture every 12) at a constant rate, so that the size gives the time. The table is printed on standard output as a JSON list of 0xRRGGBB
numbers, in second order."""
import json
import os
import subprocess
import sys
import tempfile

LEVELS = (40, 100, 160, 220)


def table(count):
    colours = [(r << 16) | (g << 8) | b for r in LEVELS for g in LEVELS for b in LEVELS]
    if count > len(colours):
        raise SystemExit("at most %d seconds" % len(colours))
    return colours[:count]


def main():
    if len(sys.argv) < 3:
        raise SystemExit(__doc__)
    ffmpeg, out = sys.argv[1], sys.argv[2]
    seconds = int(sys.argv[3]) if len(sys.argv) > 3 else 60
    colours = table(seconds)
    with tempfile.TemporaryDirectory() as work:
        parts = []
        for i, colour in enumerate(colours):
            part = os.path.join(work, "s%02d.ts" % i)
            subprocess.run([ffmpeg, "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                            "color=c=0x%06X:size=352x288:rate=25" % colour, "-t", "1", "-c:v", "mpeg2video", "-threads", "1",
                            "-g", "12", "-bf", "0", "-q:v", "2", "-f", "mpegts", part], check=True)
            parts.append(part)
        listing = os.path.join(work, "list.txt")
        with open(listing, "w") as f:
            for part in parts:
                f.write("file '%s'\n" % part)
        subprocess.run([ffmpeg, "-hide_banner", "-loglevel", "error", "-y", "-f", "concat", "-safe", "0", "-i",
                        listing, "-c:v", "mpeg2video", "-threads", "1", "-g", "12", "-bf", "0", "-r", "25", "-b:v", "1M",
                        "-minrate", "1M", "-maxrate", "1M", "-bufsize", "500k", "-muxrate", "1500k",
                        "-f", "mpegts", out], check=True)
    json.dump(colours, sys.stdout)
    sys.stdout.write("\n")


if __name__ == "__main__":
    main()
