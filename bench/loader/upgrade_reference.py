#!/usr/bin/env python3
"""The benchmark's reference: downloads URL, computes the CRC-8 (reflected 0x8C, from 0xFF) of
every 2 MiB block as the bytes arrive, and writes the bytes to OUT.

    upgrade_reference.py URL OUT
"""
import sys
import urllib.request

BLOCK = 2 * 1024 * 1024


def table():
    out = []
    for i in range(256):
        crc = i
        for _ in range(8):
            crc = (crc >> 1) ^ 0x8C if crc & 1 else crc >> 1
        out.append(crc)
    return out


def main():
    url, path = sys.argv[1], sys.argv[2]
    t = table()
    crcs = []
    pending = bytearray()
    with urllib.request.urlopen(url) as answer, open(path, 'wb') as out:
        while True:
            piece = answer.read(1 << 20)
            if piece:
                out.write(piece)
                pending += piece
            while len(pending) >= BLOCK or (not piece and pending):
                block, pending = pending[:BLOCK], pending[BLOCK:]
                crc = 0xFF
                for byte in block:
                    crc = t[crc ^ byte]
                crcs.append(crc)
            if not piece:
                break
    return len(crcs)


if __name__ == '__main__':
    main()
