#!/usr/bin/env python3
"""Draws the user-interface icons of the built-in MIDlet suite files and writes them as C++
byte arrays (javaengine/kvm/src/midp/src/mfile_icons.inc).

Each icon is an 8-bit palette PNG of the size the user-interface classes expect. The images
are padded to the byte lengths the suite's file table lists by a text chunk (ancillary, so
every PNG reader skips it) whose text is filled with spaces.

Run from the top of the tree: python3 tools/midlet/make_builtin_icons.py
"""
import os
import struct
import sys
import zlib

# Palette: '.' transparent, '#' dark outline, 'o' mid grey, '+' highlight.
PALETTE = [('.', (255, 255, 255), 0), ('#', (32, 32, 32), 255), ('o', (128, 128, 128), 255),
           ('+', (240, 240, 240), 255)]

ICONS = [
    ('gauge_leftarrow.png', 988, [
        '......#.',
        '.....##.',
        '....#o#.',
        '...#oo#.',
        '..#ooo#.',
        '.#oooo#.',
        '..#ooo#.',
        '...#oo#.',
        '....#o#.',
        '.....##.',
        '......#.',
    ]),
    ('gauge_rightarrow.png', 976, [
        '.#......',
        '.##.....',
        '.#o#....',
        '.#oo#...',
        '.#ooo#..',
        '.#oooo#.',
        '.#ooo#..',
        '.#oo#...',
        '.#o#....',
        '.##.....',
        '.#......',
    ]),
    ('link_vertical.png', 960, ['#', '#', 'o', '.']),
    ('link_horizontal.png', 952, ['##o.']),
    ('checkbox_on.png', 1028, [
        '##########',
        '#++++++++#',
        '#+++++++##',
        '#++++++#+#',
        '#+#+++#++#',
        '#++#+#+++#',
        '#+++#++++#',
        '#++++++++#',
        '#++++++++#',
        '#++++++++#',
        '##########',
    ]),
    ('checkbox_off.png', 996, [
        '##########',
        '#++++++++#',
        '#++++++++#',
        '#++++++++#',
        '#++++++++#',
        '#++++++++#',
        '#++++++++#',
        '#++++++++#',
        '#++++++++#',
        '#++++++++#',
        '##########',
    ]),
    ('radio_on.png', 1024, [
        '...#####...',
        '..#+++++#..',
        '.#+++++++#.',
        '#+++###+++#',
        '#++#####++#',
        '#++#####++#',
        '#++#####++#',
        '#+++###+++#',
        '.#+++++++#.',
        '..#+++++#..',
        '...#####...',
    ]),
    ('radio_off.png', 1016, [
        '...#####...',
        '..#+++++#..',
        '.#+++++++#.',
        '#+++++++++#',
        '#+++++++++#',
        '#+++++++++#',
        '#+++++++++#',
        '#+++++++++#',
        '.#+++++++#.',
        '..#+++++#..',
        '...#####...',
    ]),
    ('popup_arrow.png', 1016, [
        '...........',
        '...........',
        '...........',
        '.#########.',
        '..#ooooo#..',
        '...#ooo#...',
        '....#o#....',
        '.....#.....',
        '...........',
        '...........',
        '...........',
    ]),
]


def chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xffffffff)


def png(rows, length):
    height, width = len(rows), len(rows[0])
    assert all(len(r) == width for r in rows)
    index = {sym: i for i, (sym, _, _) in enumerate(PALETTE)}
    raw = b''.join(b'\x00' + bytes(index[c] for c in row) for row in rows)
    head = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, 8, 3, 0, 0, 0))
    head += chunk(b'PLTE', b''.join(bytes(rgb) for _, rgb, _ in PALETTE))
    head += chunk(b'tRNS', bytes(alpha for _, _, alpha in PALETTE))
    tail = chunk(b'IDAT', zlib.compress(raw, 9)) + chunk(b'IEND', b'')
    keyword = b'Comment\x00'
    text = b'Box user-interface icon'
    pad = length - len(head) - len(tail) - 12 - len(keyword) - len(text)
    assert pad >= 0, 'icon too large for its length'
    data = head + chunk(b'tEXt', keyword + text + b' ' * pad) + tail
    assert len(data) == length
    return data


def main():
    top = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    out = os.path.join(top, 'javaengine/kvm/src/midp/src/mfile_icons.inc')
    lines = ['// Written by tools/midlet/make_builtin_icons.py: the built-in icons as bytes. Do not edit.']
    for name, length, rows in ICONS:
        data = png(rows, length)
        ident = 'k' + ''.join(part.capitalize() for part in name[:-4].split('_')) + 'Png'
        lines.append(f'// "{name}", {len(rows[0])} x {len(rows)}')
        lines.append(f'inline constexpr unsigned char {ident}[{len(data)}] = {{')
        for i in range(0, len(data), 16):
            lines.append('    ' + ', '.join(f'0x{b:02x}' for b in data[i:i + 16]) + ',')
        lines.append('};')
    with open(out, 'w') as f:
        f.write('\n'.join(lines) + '\n')
    print(f'wrote {out}')


if __name__ == '__main__':
    sys.exit(main())
