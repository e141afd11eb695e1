#!/usr/bin/env python3
"""Writes a boot advertisement record ("bootData.gif").

The record is a GIF89a file: a logical screen (with a global colour table), an application
extension whose 3-byte authentication code is the advertisement's version and whose loop
count is its play times, then one display block per record in the order given: a comment
extension whose first byte is the record's kind, a graphic control extension with the delay
(1/100 s) and a 1x1 image. A frame's MPEG I-frame bytes are that image's data sub-blocks; a
DVB service's nine bytes (frequency, symbol rate, modulation, audio PID, video PID) and a
URL's text are in the comment.

  bootad_pack.py -o bootData.gif --version 3 --play-times 2 \
      --frame red.m2v:200 --frame green.m2v:200 --dvb 299,6875,64,0x101,0x100 --url http://x/
"""
import argparse
import struct
import sys

KIND_FRAME = 1
KIND_URL = 3
KIND_DVB = 4


def sub_blocks(data):
    out = bytearray()
    for at in range(0, len(data), 255):
        chunk = data[at:at + 255]
        out += bytes([len(chunk)]) + chunk
    return bytes(out + b"\0")


def control(delay):
    return b"\x21\xf9\x04\x00" + struct.pack("<H", delay) + b"\x00\x00"


def image(data):
    # A 1x1 image without a local colour table, LZW code size 2.
    return b"," + struct.pack("<HHHH", 0, 0, 1, 1) + b"\x00\x02" + sub_blocks(data)


def comment(payload):
    return b"\x21\xfe" + bytes([len(payload)]) + payload + b"\0"


def frame_block(data, delay):
    if not data or len(data) > 0xFFFF:
        raise ValueError("a frame holds 1 to 65535 bytes, not %d" % len(data))
    return comment(bytes([KIND_FRAME]) + struct.pack("<H", len(data))) + control(delay) + image(data)


def dvb_block(values, delay):
    frequency, symbol_rate, modulation, audio_pid, video_pid = values
    payload = struct.pack("<HHBHH", frequency, symbol_rate, modulation, audio_pid, video_pid)
    return comment(bytes([KIND_DVB]) + payload) + control(delay) + image(b"\x44\x01")


def url_block(text):
    data = text.encode()
    if len(data) > 254:
        raise ValueError("a URL holds at most 254 bytes")
    return comment(bytes([KIND_URL]) + data)


def record(version, play_times, blocks, colour_bits=0, header=b"GIF89a"):
    colours = 3 << (colour_bits + 1)
    out = bytearray(header)
    out += struct.pack("<HH", 1, 1) + bytes([0xF0 | colour_bits, 0, 0]) + bytes(colours)
    out += b"\x21\xff\x0b" + b"BOOTDATA" + struct.pack(">I", version)[1:]
    out += b"\x03\x01" + struct.pack("<H", play_times) + b"\0"
    for block in blocks:
        out += block
    return bytes(out + b";")


def split_delay(text, default):
    if ":" in text:
        head, delay = text.rsplit(":", 1)
        return head, int(delay, 0)
    return text, default


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("-o", "--output", required=True)
    parser.add_argument("--version", type=lambda v: int(v, 0), required=True, help="0 to 0xFFFFFF")
    parser.add_argument("--play-times", type=lambda v: int(v, 0), default=0, help="0 without limit")
    parser.add_argument("--colour-bits", type=int, default=0, choices=range(8),
                        help="global colour table of 2^(n+1) colours")
    parser.add_argument("--delay", type=lambda v: int(v, 0), default=100, help="default delay, 1/100 s")
    parser.add_argument("--frame", action="append", dest="blocks", type=lambda v: ("frame", v),
                        help="FILE[:DELAY] an MPEG video I-frame")
    parser.add_argument("--dvb", action="append", dest="blocks", type=lambda v: ("dvb", v),
                        help="FREQ,SYMBOLRATE,MODULATION,AUDIOPID,VIDEOPID[:DELAY]")
    parser.add_argument("--url", action="append", dest="blocks", type=lambda v: ("url", v))
    args = parser.parse_args(argv)
    if not 0 <= args.version <= 0xFFFFFF:
        parser.error("the version has 3 bytes")
    blocks = []
    try:
        for kind, value in args.blocks or []:
            if kind == "frame":
                path, delay = split_delay(value, args.delay)
                with open(path, "rb") as f:
                    blocks.append(frame_block(f.read(), delay))
            elif kind == "dvb":
                text, delay = split_delay(value, args.delay)
                values = [int(v, 0) for v in text.split(",")]
                if len(values) != 5:
                    parser.error("--dvb takes five numbers")
                blocks.append(dvb_block(values, delay))
            else:
                blocks.append(url_block(value))
    except (OSError, ValueError, struct.error) as e:
        print("bootad_pack: %s" % e, file=sys.stderr)
        return 1
    with open(args.output, "wb") as f:
        f.write(record(args.version, args.play_times, blocks, args.colour_bits))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
