#!/usr/bin/env python3
"""Reference of the channel-name sort key and the pinyin spelling, over the generated table.

  sort_key_reference.py [--unihan FILE] < names > keys

Each input line is a name in hex (GBK bytes); each output line is its sort key in hex, written
from the rules of the key (upper-case letters, digit groups and Chinese numerals as values,
0x7F before a run of two-byte characters, the whole spelt in pinyin into 128 bytes).
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gen_pinyin_table as gen  # noqa: E402

NUMERALS = {0xD2BB: 1, 0xB6FE: 2, 0xC8FD: 3, 0xCBC4: 4, 0xCEE5: 5, 0xC1F9: 6, 0xC6DF: 7,
            0xB0CB: 8, 0xBEC5: 9, 0xCAAE: 10}


def spell(src, size, codes, level2):
    out = bytearray()
    i = 0
    while i < len(src) and src[i] != 0 and len(out) < size - 1:
        b = src[i]
        if b < 0x80 or i + 1 >= len(src) or src[i + 1] == 0:
            out.append(b)
            i += 1
            if b >= 0x80:
                break
            continue
        lo = src[i + 1]
        c = b * 256 + lo
        syl = None
        if 0xA1 <= lo <= 0xFE:
            if 0xB0A1 <= c <= 0xD7F9:
                k = max(k for k in range(len(codes)) if codes[k] <= c)
                syl = gen.SYLLABLES[k]
            elif 0xD8 <= b <= 0xF7:
                syl = gen.SYLLABLES[level2[(b - 0xD8) * 94 + lo - 0xA1]]
        piece = bytes([b, lo]) + b" " if syl is None else syl.encode() + b" "
        if len(out) + len(piece) >= size:
            break
        out += piece
        i += 2
    return bytes(out)


def sort_key(name, size, codes, level2):
    if len(name) > 32:
        return name[:size - 1]
    key = bytearray(65)
    length = 0

    def put(v):
        nonlocal length
        if length < 64:
            key[length] = v
            length += 1

    def append(hi, lo):
        nonlocal length
        end = key.index(0) if 0 in key[:64] else 64
        if end + 2 > 64:
            return
        key[end], key[end + 1] = hi, lo
        length = max(length, end + 2)

    mark = False
    i = 0
    n = len(name)
    while i < n:
        c = name[i]
        if 0x30 <= c <= 0x39:
            v = c - 0x30
            if i + 1 < n and 0x30 <= name[i + 1] <= 0x39:
                v = v * 10 + name[i + 1] - 0x30
            put(0x30)
            put(v)
            i += 2 if v >= 10 else 1
            mark = False
        elif c < 0x80:
            put(c - 32 if 0x61 <= c <= 0x7A else c)
            i += 1
            mark = False
        else:
            if not mark:
                put(0x7F)
                mark = True
            if i + 1 >= n:
                put(c)
                break
            code = c * 256 + name[i + 1]
            v = NUMERALS.get(code, 0) if i > 0 else 0
            i += 2
            if not v:
                append(c, name[i - 1])
                continue
            append(0xD2, 0xBB)
            if n - i >= 4 and name[i] >= 0x80:
                w = NUMERALS.get(name[i] * 256 + name[i + 1], 0)
                if not w:
                    put(v)
                    append(name[i], name[i + 1])
                elif v == 10 and w < 10:
                    put(10 + w)
                elif w == 10:
                    put(v * 10)
                else:
                    put(v * 10 + w)
                i += 2
            else:
                put(v)
    return spell(bytes(key), size, codes, level2)


def main(argv):
    path = gen.DEFAULT_UNIHAN
    if len(argv) >= 2 and argv[0] == "--unihan":
        path = argv[1]
    codes, level2, _ = gen.build(gen.load_unihan(path))
    for line in sys.stdin:
        line = line.strip()
        print(sort_key(bytes.fromhex(line), 128, codes, level2).hex())


if __name__ == "__main__":
    main(sys.argv[1:])
