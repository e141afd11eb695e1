#!/usr/bin/env python3
"""Writes resource images field by field from the format description, independently of the
packer, so tests can check both the packer and the reader against it.

    golden_image.py --format 0|2 [--no-header] OUTPUT NAME=FILE ...

Members are written in the order given. Layout: optional 32-byte header (bytes 0-2 marker
18 1C 1D, byte 10 directory format, bytes 25-28 entry count big-endian, bytes 30-31 0D 0A,
all others zero); the directory at the data start, ended by an empty record; then the data.
Offsets count from the data start. The CRC field is the reflected CRC-32 (0xEDB88320)
started from 0 without final inversion.
"""
import argparse
import struct
import sys


def crc_no_inversion(data):
    crc = 0
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0xEDB88320 if crc & 1 else crc >> 1
    return crc


def build(fmt, with_header, members):
    if fmt == 0:
        dir_size = 36 * (len(members) + 1)
    else:
        dir_size = sum(16 + len(name) for name, _ in members) + 16
    directory = b""
    data = b""
    for name, content in members:
        offset = dir_size + len(data)
        if fmt == 0:
            if len(name) > 22:
                raise SystemExit("format 0 names hold at most 22 characters: %r" % name)
            directory += name.ljust(24, b"\0")
            directory += struct.pack(">III", offset, len(content), crc_no_inversion(content))
        else:
            directory += struct.pack(">HIIIH", len(name), offset, len(content), crc_no_inversion(content), 0)
            directory += name
        data += content
    directory += b"\0" * (36 if fmt == 0 else 16)
    header = b""
    if with_header:
        header = bytearray(32)
        header[0:3] = b"\x18\x1c\x1d"
        header[10] = fmt
        header[25:29] = struct.pack(">I", len(members))
        header[30:32] = b"\r\n"
        header = bytes(header)
    return header + directory + data


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--format", type=int, choices=(0, 2), required=True)
    parser.add_argument("--no-header", action="store_true")
    parser.add_argument("output")
    parser.add_argument("members", nargs="*", help="NAME=FILE")
    args = parser.parse_args()
    members = []
    for item in args.members:
        name, _, path = item.partition("=")
        with open(path, "rb") as f:
            members.append((name.encode(), f.read()))
    with open(args.output, "wb") as f:
        f.write(build(args.format, not args.no_header, members))
    return 0


if __name__ == "__main__":
    sys.exit(main())
