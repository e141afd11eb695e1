#!/usr/bin/env python3
"""Writes application packages for the application download plug-in.

A package is an optional 32-byte header (bytes 0-2 0x18 0x1C 0x1D, byte 10 the table
format, bytes 30-31 CR LF, the others zero) followed by a table of entries and their data; all
numbers are big-endian and offsets count from the first byte after the header.

  format 0    entries of 36 bytes: name (24 bytes, NUL-terminated), offset, size, CRC-32;
              the table has no end mark (the data follows it)
  format 2    entries of 16 + name-length bytes: name length (2), offset, size, CRC-32,
              2 unused bytes, the name; an entry with name length 0 ends the table
  plain       the file itself, without header ("format 111")

CRCs are zlib's CRC-32 of the member's data.

Usage:
  app_package.py OUT --format {0,2,plain} [--no-header] [--bad-crc N] [--truncate N]
                 [--junk N] NAME=FILE ...
  --bad-crc N   writes a wrong CRC for entry N (counted from 0)
  --truncate N  cuts N bytes off the package's end
  --junk N      appends N zero bytes after the table (format 0: between table and data)
"""
import argparse
import struct
import sys
import zlib

HEADER_MAGIC = bytes([0x18, 0x1C, 0x1D])


def header(table_format):
    h = bytearray(32)
    h[0:3] = HEADER_MAGIC
    h[10] = table_format
    h[30:32] = b"\r\n"
    return bytes(h)


def build(members, table_format, with_header=True, bad_crc=None, junk=0):
    if table_format == "plain":
        return members[0][1]
    fmt = int(table_format)
    if fmt == 0:
        table_size = 36 * len(members) + junk
    else:
        table_size = sum(16 + len(name.encode()) for name, _ in members) + 16 + junk
    table = bytearray()
    data = bytearray()
    for index, (name, body) in enumerate(members):
        raw = name.encode()
        offset = table_size + len(data)
        crc = zlib.crc32(body) & 0xFFFFFFFF
        if index == bad_crc:
            crc ^= 0xFFFFFFFF
        if fmt == 0:
            if len(raw) > 23:
                raise SystemExit("format-0 names hold at most 23 bytes: %s" % name)
            table += raw.ljust(24, b"\0") + struct.pack(">III", offset, len(body), crc)
        else:
            table += struct.pack(">HIIIH", len(raw), offset, len(body), crc, 0) + raw
        data += body
    if fmt == 2:
        table += bytes(16)  # the end mark
    table += bytes(junk)
    out = bytes(table) + bytes(data)
    return (header(fmt) if with_header else b"") + out


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("out")
    parser.add_argument("--format", choices=["0", "2", "plain"], required=True)
    parser.add_argument("--no-header", action="store_true")
    parser.add_argument("--bad-crc", type=int)
    parser.add_argument("--truncate", type=int, default=0)
    parser.add_argument("--junk", type=int, default=0)
    parser.add_argument("members", nargs="+", help="NAME=FILE")
    args = parser.parse_args(argv)
    members = []
    for item in args.members:
        name, _, path = item.partition("=")
        with open(path, "rb") as f:
            members.append((name, f.read()))
    package = build(members, args.format, not args.no_header, args.bad_crc, args.junk)
    if args.truncate:
        package = package[: len(package) - args.truncate]
    with open(args.out, "wb") as f:
        f.write(package)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
