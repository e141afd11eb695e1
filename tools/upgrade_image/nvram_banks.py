#!/usr/bin/env python3
"""Tells which banks a box folder boots, read from its NVRAM files alone.

Reads <ROOT>/NVRAM/bootsel.dat (two 276-byte slots at 0 and 512: "BSEL", sequence, six entries
{bank, length, CRC-32} for file types 1 to 6, a 192-byte version text, the CRC-32 of bytes 0 to
271; little-endian), takes the valid slot with the higher sequence whose banks all hold their
CRC-32, else the other valid slot, else every primary bank, and prints one line per file type,

    <type> bank <n> <length> <sha256 of the bank's first length bytes>

then "version <text>" ("-" for none). Written from the record's format, independent of the box.

    nvram_banks.py ROOT
"""
import hashlib
import os
import struct
import sys
import zlib

TYPES = [('boot', 'boot', 'boot-1'), ('system', 'system', 'system-1'),
         ('rootffs', 'rootffs', 'rootffs-app-1'), ('appsoft', 'appsoft', 'appsoft-1'),
         ('skin', 'skin', 'skin-1'), ('loader', 'loader', 'loader-1')]
SLOT, STRIDE = 276, 512


def block(root, name):
    path = os.path.join(root, 'NVRAM', name + '.dat')
    if not os.path.exists(path):
        return b''
    with open(path, 'rb') as f:
        return f.read()


def slot(record, i):
    raw = record[i * STRIDE:i * STRIDE + SLOT]
    if len(raw) < SLOT or raw[:4] != b'BSEL':
        return None
    if struct.unpack_from('<I', raw, 272)[0] != zlib.crc32(raw[:272]):
        return None
    entries = [struct.unpack_from('<III', raw, 8 + 12 * t) for t in range(6)]
    version = raw[80:272].split(b'\0', 1)[0].decode('latin-1')
    return {'sequence': struct.unpack_from('<I', raw, 4)[0],
            'entries': [(bank & 1, length, crc) for bank, length, crc in entries], 'version': version}


def holds(root, s):
    for (_, primary, twin), (bank, length, crc) in zip(TYPES, s['entries']):
        if length == 0:
            continue
        data = block(root, twin if bank else primary)
        if len(data) < length or zlib.crc32(data[:length]) != crc:
            return False
    return True


def main():
    root = sys.argv[1]
    record = block(root, 'bootsel')
    slots = [slot(record, 0), slot(record, 1)]
    order = [0, 1] if slots[1] is None or (slots[0] is not None and
                                           slots[0]['sequence'] >= slots[1]['sequence']) else [1, 0]
    taken = next((slots[i] for i in order if slots[i] is not None and holds(root, slots[i])), None)
    entries = taken['entries'] if taken else [(0, 0, 0)] * 6
    for (name, primary, twin), (bank, length, _) in zip(TYPES, entries):
        data = block(root, twin if bank else primary)[:length]
        print(name, 'bank', bank, length, hashlib.sha256(data).hexdigest())
    print('version', taken['version'] if taken and taken['version'] else '-')


if __name__ == '__main__':
    main()
