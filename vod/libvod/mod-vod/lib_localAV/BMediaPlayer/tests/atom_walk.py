#!/usr/bin/env python3
"""Lists the top-level atoms of a file, one "TYPE SIZE POSITION" line each:
   atom_walk.py mp4 FILE   MP4 boxes (size with header; 1 = 64-bit size, 0 = to the end)
   atom_walk.py riff FILE  the chunks inside the RIFF form (size without header, bodies
                           padded to even lengths)"""
import struct
import sys

kind, path = sys.argv[1], sys.argv[2]
data = open(path, "rb").read()
if kind == "mp4":
    at = 0
    while at + 8 <= len(data):
        size, name = struct.unpack(">I4s", data[at:at + 8])
        print(name.decode("latin-1"), size, at)
        if size == 1:
            size = struct.unpack(">Q", data[at + 8:at + 16])[0]
        elif size == 0:
            size = len(data) - at
        at += size
else:
    name, riff_size, form = struct.unpack("<4sI4s", data[:12])
    print(name.decode("latin-1"), riff_size, 0)
    at = 12
    while at + 8 <= min(len(data), 8 + riff_size):
        name, size = struct.unpack("<4sI", data[at:at + 8])
        print(name.decode("latin-1"), size, at)
        at += 8 + size + (size & 1)
