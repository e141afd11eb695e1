#!/usr/bin/env python3
"""Puts ATSC closed-caption user data ("GA94") into the MPEG-2 pictures of a transport stream.

    ts_cc_inject.py FFMPEG IN.ts OUT.ts

The video of IN.ts (MPEG-2, made by ffmpeg) is taken out as an elementary stream, a user-data
block with one caption pair is written in front of the first slice of every picture, and the
stream is muxed again with the audio of IN.ts. `ffprobe -show_frames` then reports A53 captions
on the pictures.
"""
import os
import subprocess
import sys
import tempfile

# user_data_start_code, "GA94", user_data_type_code 3 (cc_data), process_cc_data_flag with one
# cc, em_data, one 608 pair (field 1, "  "), marker.
USER_DATA = bytes([0x00, 0x00, 0x01, 0xB2]) + b"GA94" + bytes([0x03, 0x41, 0xFF, 0xFC, 0xA0, 0xA0, 0xFF])


def start_codes(data):
    at = data.find(b"\x00\x00\x01")
    while at >= 0 and at + 3 < len(data):
        yield at, data[at + 3]
        at = data.find(b"\x00\x00\x01", at + 3)


def inject(es):
    out = bytearray()
    last = 0
    pending = False
    for at, code in start_codes(es):
        if code == 0x00:
            pending = True
        elif pending and 0x01 <= code <= 0xAF:
            out += es[last:at] + USER_DATA
            last = at
            pending = False
    out += es[last:]
    return bytes(out)


def main():
    ffmpeg, source, target = sys.argv[1:4]
    with tempfile.TemporaryDirectory() as work:
        plain = os.path.join(work, "video.m2v")
        captioned = os.path.join(work, "captioned.m2v")
        subprocess.run([ffmpeg, "-loglevel", "error", "-y", "-i", source, "-map", "0:v:0", "-c", "copy", "-f",
                        "mpeg2video", plain], check=True)
        with open(plain, "rb") as f:
            es = f.read()
        with open(captioned, "wb") as f:
            f.write(inject(es))
        subprocess.run([ffmpeg, "-loglevel", "error", "-y", "-fflags", "+genpts", "-f", "mpegvideo", "-i", captioned, "-i", source, "-map",
                        "0:v", "-map", "1:a?", "-c", "copy", "-f", "mpegts", target], check=True)


if __name__ == "__main__":
    main()
