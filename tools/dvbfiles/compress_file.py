#!/usr/bin/python3
"""The DVB core's compressed record file, read and written outside the box.

A file is a run of blocks, each a 16-bit big-endian header (bit 15: the payload is an LZO1X
stream; bits 0-14: the payload length) and its payload. A block's content is one or more
whole records, at most 2,047 bytes; contents of 127 bytes or less are stored as they are.

    compress_file.py blocks FILE          prints each block's content in hex, one a line
    compress_file.py pack FILE HEX...     writes one block for each HEX content
"""
import sys

import lzo

RECORD_CAPACITY = 2048
RAW_MAX = 127


def read_blocks(data):
    """The decompressed contents of the blocks of `data` (bytes), in order."""
    blocks, pos = [], 0
    while pos < len(data):
        if pos + 2 > len(data):
            raise ValueError("header cut by the end of the file at %d" % pos)
        header = (data[pos] << 8) | data[pos + 1]
        length = header & 0x7FFF
        if length == 0 or pos + 2 + length > len(data):
            raise ValueError("block at %d runs past the file" % pos)
        payload = data[pos + 2:pos + 2 + length]
        if header & 0x8000:
            payload = lzo.decompress(payload, False, RECORD_CAPACITY)
        blocks.append(payload)
        pos += 2 + length
    return blocks


def pack_blocks(contents):
    """A file of one block for each content (bytes of at most 2,047)."""
    out = bytearray()
    for content in contents:
        if not 0 < len(content) < RECORD_CAPACITY:
            raise ValueError("a block holds 1 to 2,047 bytes")
        if len(content) <= RAW_MAX:
            out += len(content).to_bytes(2, "big") + content
        else:
            packed = lzo.compress(bytes(content), 1, False)
            out += (len(packed) | 0x8000).to_bytes(2, "big") + packed
    return bytes(out)


class RecordReader:
    """Serves records in the order and sizes their writer used; a read never crosses a block."""

    def __init__(self, data):
        self.blocks = read_blocks(data)
        self.index = 0
        self.pos = 0

    def read(self, length):
        """The next `length` bytes, or None at the end or when the block holds fewer."""
        while self.index < len(self.blocks) and self.pos >= len(self.blocks[self.index]):
            self.index += 1
            self.pos = 0
        if self.index >= len(self.blocks):
            return None
        block = self.blocks[self.index]
        if len(block) - self.pos < length:
            return None
        piece = block[self.pos:self.pos + length]
        self.pos += length
        return piece


def main(argv):
    if len(argv) >= 3 and argv[1] == "blocks":
        with open(argv[2], "rb") as f:
            for block in read_blocks(f.read()):
                print(block.hex())
        return 0
    if len(argv) >= 3 and argv[1] == "pack":
        with open(argv[2], "wb") as f:
            f.write(pack_blocks([bytes.fromhex(h) for h in argv[3:]]))
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
