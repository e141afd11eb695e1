#!/usr/bin/env python3
"""Writes upgrade images: a "TVRX" container of sub-files with a verification trailer.

Written from the image format alone (big-endian numbers; container head of 152 bytes,
SSU_file_data_length at 136, subFile_count at 140; sub-file heads of 200 bytes with the file
type at 2, the CRC-8 table at 88 and the length at 196; a 40-byte trailer with verify_type at 0
and the MD5 of the payload as 32 lowercase hex digits at 4). Its CRC-8 and MD5 are its own.

    upgrade_image.py OUT TYPE:FILE [TYPE:FILE ...] [--corrupt KIND]
"""
import argparse
import hashlib
import struct
import sys

BLOCK = 2 * 1024 * 1024


def crc8(data, crc=0xFF):
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0x8C if crc & 1 else crc >> 1
    return crc


def crc8_fast(data, crc=0xFF):
    table = crc8_fast.table
    for byte in data:
        crc = table[crc ^ byte]
    return crc


crc8_fast.table = [crc8(bytes([i]), 0) for i in range(256)]

CORRUPTIONS = ['mark', 'length', 'digest-upper', 'digest-wrong', 'verify-none', 'payload-past-end',
               'count-huge', 'subfile-past-end', 'block-crc', 'too-many-blocks']


def build(subfiles, corrupt=None):
    payload = bytearray(struct.pack('>I', 100000 if corrupt == 'count-huge' else len(subfiles)) + bytes(8))
    for index, (file_type, data) in enumerate(subfiles):
        crcs = bytearray(108)
        for block in range(0, (len(data) + BLOCK - 1) // BLOCK):
            crcs[block] = crc8_fast(data[block * BLOCK:(block + 1) * BLOCK])
        if corrupt == 'block-crc' and index == len(subfiles) - 1:
            crcs[0] ^= 0x5A
        length = len(data)
        if corrupt == 'subfile-past-end' and index == len(subfiles) - 1:
            length += 1000
        if corrupt == 'too-many-blocks' and index == 0:
            length = 109 * BLOCK
        head = struct.pack('>HH', index, file_type) + bytes(84) + bytes(crcs) + struct.pack('>I', length)
        payload += head + data
    digest = hashlib.md5(bytes(payload)).hexdigest()
    if corrupt == 'digest-upper':
        digest = digest.upper()
    if corrupt == 'digest-wrong':
        digest = ('0' if digest[0] != '0' else '1') + digest[1:]
    verify_type = 0 if corrupt == 'verify-none' else 1
    trailer = struct.pack('>BBH', verify_type, 0, 0) + digest.encode() + bytes(4)
    data_length = len(payload) + (10 ** 6 if corrupt == 'payload-past-end' else 0)
    head = (b'TVRZ' if corrupt == 'mark' else b'TVRX') + bytes(4) + bytes(128) + struct.pack('>I', data_length)
    image = bytearray(head + payload + trailer)
    length_field = len(image) - 8 + (1 if corrupt == 'length' else 0)
    image[4:8] = struct.pack('>I', length_field)
    return bytes(image)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('out')
    parser.add_argument('subfiles', nargs='*', help='TYPE:FILE')
    parser.add_argument('--corrupt', choices=CORRUPTIONS)
    args = parser.parse_args()
    subfiles = []
    for item in args.subfiles:
        file_type, path = item.split(':', 1)
        with open(path, 'rb') as f:
            subfiles.append((int(file_type), f.read()))
    with open(args.out, 'wb') as f:
        f.write(build(subfiles, args.corrupt))
    return 0


if __name__ == '__main__':
    sys.exit(main())
