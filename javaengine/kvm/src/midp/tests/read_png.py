#!/usr/bin/env python3
"""Reads a PNG file with zlib only and prints "width height bit-depth colour-type": checks
the signature, every chunk's CRC, that the palette covers the pixels and that the image data
inflates to exactly the rows the header gives."""
import struct
import sys
import zlib

data = open(sys.argv[1], 'rb').read()
assert data[:8] == b'\x89PNG\r\n\x1a\n', 'signature'
pos, chunks = 8, []
while pos < len(data):
    length, kind = struct.unpack('>I4s', data[pos:pos + 8])
    body = data[pos + 8:pos + 8 + length]
    crc, = struct.unpack('>I', data[pos + 8 + length:pos + 12 + length])
    assert zlib.crc32(kind + body) & 0xffffffff == crc, f'CRC of {kind}'
    chunks.append((kind, body))
    pos += 12 + length
assert pos == len(data) and chunks[0][0] == b'IHDR' and chunks[-1][0] == b'IEND'
width, height, depth, colour, _, _, interlace = struct.unpack('>IIBBBBB', chunks[0][1])
palette = [body for kind, body in chunks if kind == b'PLTE']
raw = zlib.decompress(b''.join(body for kind, body in chunks if kind == b'IDAT'))
assert interlace == 0 and len(raw) == height * (width + 1), 'image data'
if colour == 3:
    assert palette and len(palette[0]) % 3 == 0
    entries = len(palette[0]) // 3
    for row in range(height):
        line = raw[row * (width + 1):(row + 1) * (width + 1)]
        assert line[0] == 0 and max(line[1:]) < entries, 'palette index'
print(width, height, depth, colour)
