#!/usr/bin/env python3
"""Reads a key store of the tagged form (version byte 1, then entries of six fields: tag,
type, value; type 1 bytes and 2 text after a 16-bit big-endian length, type 3 a 64-bit
big-endian number) and prints one line per entry: domain, exponent and modulus in hex."""
import struct
import sys

data = open(sys.argv[1], 'rb').read()
assert data[0] == 1, 'version'
pos, entries = 1, []
while pos < len(data):
    entry = {}
    for tag in range(1, 7):
        assert data[pos] == tag, f'tag {tag} at {pos}'
        kind = data[pos + 1]
        pos += 2
        if kind == 3:
            entry[tag], = struct.unpack('>q', data[pos:pos + 8])
            pos += 8
        else:
            assert kind in (1, 2)
            length, = struct.unpack('>H', data[pos:pos + 2])
            value = data[pos + 2:pos + 2 + length]
            assert len(value) == length, 'truncated'
            entry[tag] = value.decode() if kind == 2 else value
            pos += 2 + length
    assert entry[2] < entry[3], 'validity'
    entries.append(entry)
for e in entries:
    print(e[6], e[5].hex().upper(), e[4].hex().upper())
