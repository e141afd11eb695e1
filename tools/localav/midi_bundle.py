#!/usr/bin/env python3
"""Packs the MIDI synthesiser's configuration and instrument patches into one archive.

  midi_bundle.py [--cfg /etc/timidity/freepats.cfg] -o midi.cfg

The configuration's "dir" lines name where its patch files are; the archive holds the
configuration as "timidity.cfg" (without those lines: patches are found by their names as the
configuration gives them) and every patch file it names. Layout: a 4,096-byte header with the
entry count N (1..500) and N pairs {name hash, start offset}, big-endian 32-bit words, then the
entries' bytes in order; an entry ends where the next starts."""
import argparse
import os
import struct
import sys

HEADER = 4096
MAX_ENTRIES = 500


def name_hash(name):
    h0, h1 = 0x12A3FE2D, 0x37ABE8F9
    for c in name.encode():
        t = (h1 + (h0 ^ ((c * 0x6D22F5) & 0xFFFFFFFF))) & 0xFFFFFFFF
        if t & 0x80000000:
            t = (t - 0x7FFFFFFF) & 0xFFFFFFFF
        h1, h0 = h0, t
    return h0


def read_cfg(path):
    """The configuration without its dir lines, the directories and the patch names."""
    kept, dirs, patches = [], [], []
    with open(path) as f:
        for line in f:
            words = line.split("#", 1)[0].split()
            if words and words[0] == "dir":
                dirs.append(words[1])
                continue
            kept.append(line)
            if len(words) >= 2 and words[0].isdigit() and words[1] not in patches:
                patches.append(words[1])
    return "".join(kept).encode(), dirs or [os.path.dirname(path)], patches


def find(name, dirs):
    for d in reversed(dirs):
        for candidate in (name, name + ".pat"):
            p = os.path.join(d, candidate)
            if os.path.isfile(p):
                return p
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cfg", default="/etc/timidity/freepats.cfg")
    parser.add_argument("-o", required=True)
    args = parser.parse_args()
    cfg, dirs, patches = read_cfg(args.cfg)
    entries = [("timidity.cfg", cfg)]
    for name in patches:
        path = find(name, dirs)
        if path is None:
            print("midi_bundle: no file for patch %s" % name, file=sys.stderr)
            continue
        with open(path, "rb") as f:
            entries.append((name, f.read()))
    if len(entries) > MAX_ENTRIES:
        sys.exit("midi_bundle: %d entries, at most %d" % (len(entries), MAX_ENTRIES))
    header = struct.pack(">I", len(entries))
    offset = HEADER
    for name, data in entries:
        header += struct.pack(">II", name_hash(name), offset)
        offset += len(data)
    header += b"\0" * (HEADER - len(header))
    tmp = args.o + ".tmp"
    with open(tmp, "wb") as f:
        f.write(header)
        for _, data in entries:
            f.write(data)
    os.replace(tmp, args.o)


if __name__ == "__main__":
    main()
