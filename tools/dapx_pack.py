#!/usr/bin/env python3
"""Writes application packages (".dapx") and the EIT-data product index ("Thumbs.db").

A package is an information section (type 1: the information text) and/or a file archive
(type 2), each a 1-byte type and a 4-byte big-endian payload length before its payload. The
archive payload is a directory of entries ended by a zero name length, then the files' data:
  name length N (1 byte), name (N bytes), flag (1 byte), size after inflation (4 bytes),
  offset of the stored data from the start of the archive payload (4 bytes), stored size (4).
A file is stored zlib-compressed unless its lower-case extension (from the last ".", the "."
included) is a substring of the raw-extension list; a name without "." is stored raw.

  dapx_pack.py package OUT [--info TEXTFILE] [--dir FOLDER] [--file NAME=SRC]... \
      [--hexfile HEXNAME=SRC]... [--raw .jpg.png] [--no-info] [--no-files] \
      [--truncate NAME] [--bad-second-section]
  dapx_pack.py thumbs OUT [--caps] --product "urls=a/,http://h/b/;links=x.dapx;pairs=2590000:20240105"...
  dapx_pack.py channels OUT --entry "freq=0x2590000,sid=101,url=/index.htm[,length=N]"... [--end]

--dir adds every file below FOLDER (sorted, "/" between directories); --file adds one entry
whose name is NAME exactly (backslashes, "../" and long names are written as given);
--hexfile takes the name in hexadecimal (for NUL and control bytes). Faults on request:
--truncate cuts that entry's compressed data in half, --bad-second-section makes the archive
header's length one too long.

"channels" writes the channel URL map of a package ("channel_url.db"), field by field, one
entry per --entry: frequency (4 bytes big-endian), service id (2), URL length n (1), the URL.
A URL written with a leading "/" or "\\" keeps it, uncounted in n; length=N writes N as the
length byte whatever the URL holds (for entries that claim more than the file has). --end
appends the end entry (all fields 0).
"""
import argparse
import os
import struct
import sys
import zlib


def is_raw(name: bytes, raw_list: str) -> bool:
    dot = name.rfind(b".")
    if dot < 0:
        return True
    ext = name[dot:].decode("latin-1").lower()
    return ext in raw_list


def archive(entries, raw_list, truncate=None):
    """entries: list of (name bytes, data bytes). The archive payload."""
    stored = []
    for name, data in entries:
        if is_raw(name, raw_list):
            blob = data
        else:
            blob = zlib.compress(data)
            if truncate is not None and name == truncate:
                blob = blob[: len(blob) // 2]
        stored.append(blob)
    directory_len = sum(14 + len(name) for name, _ in entries) + 1
    out = bytearray()
    offset = directory_len
    for (name, data), blob in zip(entries, stored):
        if len(name) > 255:
            raise SystemExit("name longer than 255 bytes: %r" % name[:40])
        out += bytes([len(name)]) + name + b"\x00"
        out += struct.pack(">III", len(data), offset, len(blob))
        offset += len(blob)
    out += b"\x00"
    for blob in stored:
        out += blob
    return bytes(out)


def section(kind, payload, extra=0):
    return bytes([kind]) + struct.pack(">I", len(payload) + extra) + payload


def package(args):
    entries = []
    if args.dir:
        for root, dirs, files in os.walk(args.dir):
            dirs.sort()
            for f in sorted(files):
                path = os.path.join(root, f)
                rel = os.path.relpath(path, args.dir).replace(os.sep, "/")
                with open(path, "rb") as fh:
                    entries.append((rel.encode(), fh.read()))
    for entry in args.file or []:
        name, src = entry.rsplit("=", 1)
        with open(src, "rb") as fh:
            entries.append((name.encode(), fh.read()))
    for entry in args.hexfile or []:
        name, src = entry.rsplit("=", 1)
        with open(src, "rb") as fh:
            entries.append((bytes.fromhex(name), fh.read()))
    out = b""
    if not args.no_info:
        text = b""
        if args.info:
            with open(args.info, "rb") as fh:
                text = fh.read()
        out += section(1, text)
    if not args.no_files:
        truncate = args.truncate.encode() if args.truncate else None
        out += section(2, archive(entries, args.raw, truncate), 1 if args.bad_second_section else 0)
    with open(args.out, "wb") as fh:
        fh.write(out)


def thumbs(args):
    out = bytearray(b"ESL\x00" if args.caps else b"esl\x00")
    out += struct.pack(">H", len(args.product or []))
    for product in args.product or []:
        fields = dict(part.split("=", 1) for part in product.split(";") if "=" in part)
        urls = [u for u in fields.get("urls", "").split(",") if u]
        links = [l for l in fields.get("links", "").split(",") if l]
        pairs = [p for p in fields.get("pairs", "").split(",") if p]
        out += struct.pack(">H", len(urls))
        for u in urls:
            b = u.encode()
            out += struct.pack(">H", len(b)) + b
        out += struct.pack(">H", len(links))
        for l in links:
            b = l.encode()
            out += bytes([len(b)]) + b
        out += struct.pack(">H", len(pairs))
        for p in pairs:
            freq, date = p.split(":")
            out += struct.pack(">I", int(freq, 16)) + bytes.fromhex("%08d" % int(date))
    with open(args.out, "wb") as fh:
        fh.write(out)


def channels(args):
    out = bytearray()
    for entry in args.entry or []:
        fields = dict(part.split("=", 1) for part in entry.split(",") if "=" in part)
        url = fields.get("url", "").encode("latin-1")
        counted = len(url) - 1 if url[:1] in (b"/", b"\\") else len(url)
        length = int(fields["length"], 0) if "length" in fields else counted
        if not 0 <= length <= 255:
            raise SystemExit("URL length byte out of range: %d" % length)
        out += struct.pack(">I", int(fields.get("freq", "0"), 0))
        out += struct.pack(">H", int(fields.get("sid", "0"), 0))
        out += bytes([length])
        out += url
    if args.end:
        out += bytes(7)
    with open(args.out, "wb") as fh:
        fh.write(out)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="command", required=True)
    p = sub.add_parser("package")
    p.add_argument("out")
    p.add_argument("--info")
    p.add_argument("--dir")
    p.add_argument("--file", action="append")
    p.add_argument("--hexfile", action="append")
    p.add_argument("--raw", default="")
    p.add_argument("--no-info", action="store_true")
    p.add_argument("--no-files", action="store_true")
    p.add_argument("--truncate")
    p.add_argument("--bad-second-section", action="store_true")
    t = sub.add_parser("thumbs")
    t.add_argument("out")
    t.add_argument("--caps", action="store_true")
    t.add_argument("--product", action="append")
    c = sub.add_parser("channels")
    c.add_argument("out")
    c.add_argument("--entry", action="append")
    c.add_argument("--end", action="store_true")
    args = parser.parse_args(argv)
    if args.command == "package":
        package(args)
    elif args.command == "channels":
        channels(args)
    else:
        thumbs(args)


if __name__ == "__main__":
    main(sys.argv[1:])
