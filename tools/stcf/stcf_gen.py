#!/usr/bin/env python3
"""Writes synthetic STCF fonts (the zorozoza engine's outline format) for tests, fuzz seeds
and benchmarks. The glyphs are simple geometric shapes drawn here; no glyph comes from any
other font.

    stcf_gen.py FONT [--layout N] [--half N] [--wide] [--no-unicode] [--half-entries N]
                     [--ideographs N] [--bad-magic] [--truncate N]
    stcf_gen.py --seeds DIR            a few fonts of every layout for a fuzz corpus

Layout of a written file: the 1,104-byte header (with the widths of sub-font 1), the width
tables of sub-fonts 2.., the outline table (components, symbols, half-width glyphs, then
padding entries with --wide), the outline records, the ideograph index and records, and the
Unicode table.

Character map (every layout):
  U+0020..U+007E        half-width glyphs (id 3 + code - 0x20)
  U+2460 + k            symbol k (k < SYMBOLS)
  U+4E00 + i            ideograph i (i < ideograph count)
  U+201C, U+2018...     the table maps them to ideograph 0; the reader's fixed ids win
"""
import argparse
import os
import struct
import sys

SYMBOLS = 20
HALF_CODES = 224

# ---- Outline records ----


def s8(v):
    assert -128 <= v <= 127, v
    return struct.pack('<b', v)


def contour(x0, y0, commands, wide_count=False):
    """commands: list of (code, operand bytes)."""
    out = s8(x0) + s8(y0)
    n = len(commands)
    if wide_count or n > 255 or n == 0:
        out += b'\x00' + struct.pack('<H', n)
    else:
        out += bytes([n])
    codes = [c for c, _ in commands]
    if len(codes) % 2:
        codes.append(0)
    out += bytes((codes[i] << 4) | codes[i + 1] for i in range(0, len(codes), 2))
    for _, operands in commands:
        out += operands
    return out


def record(contours):
    return bytes([len(contours)]) + b''.join(contours)


def ops(*values):
    return b''.join(s8(v) for v in values)


def rect(x0, y0, x1, y1):
    """A rectangle: horizontal, vertical, horizontal lines, closed by the reader."""
    return contour(x0, y0, [(2, ops(x1)), (1, ops(y1)), (2, ops(x0))])


def nibble(d):
    assert -8 <= d <= 7
    if d >= 0:
        return d
    return 8 if d == -8 else 8 - d


def rel_cubic(*d):
    b = [nibble(v) for v in d]
    return (8, bytes([b[0] << 4 | b[1], b[2] << 4 | b[3], b[4] << 4 | b[5]]))


def half_glyph(code):
    """Half-width glyph for character code 0x20 + index: a bar whose height depends on the
    code, with a curve for letters, so different codes render differently."""
    if code == 0x20:
        return record([])
    h = 20 + (code * 7) % 70
    c = [rect(8, -10, 40, -10 + h)]
    if chr(code).isalpha():
        c.append(contour(20, 60, [(4, ops(50)), (1, ops(40)), (5, ops(20))]))
    return record(c)


def symbol_glyph(k):
    """Symbol k: a frame whose width grows with k."""
    w = 30 + 4 * k
    return record([rect(10, 0, 10 + w, 70), rect(16, 8, 4 + w, 62)])


def component_shapes():
    """The shared components: every outline command appears in at least one of them."""
    shapes = []
    # 0: a plain box
    shapes.append(record([rect(10, 0, 110, 90)]))
    # 1: straight lines (command 3) forming a triangle
    shapes.append(record([contour(10, 0, [(3, ops(110, 0)), (3, ops(60, 95))])]))
    # 2: a cubic (command 0) closed by the reader
    shapes.append(record([contour(10, 10, [(0, ops(20, 100, 100, 100, 110, 10)), (2, ops(10))])]))
    # 3: the four half-round arcs (4, 5, 6, 7)
    shapes.append(record([contour(20, 20, [(4, ops(100)), (7, ops(70)), (5, ops(20)), (6, ops(20))])]))
    # 4: relative cubics (command 8) and the 4-bit deltas, negative ones included
    shapes.append(record([contour(30, 10, [rel_cubic(7, 7, 7, 7, 7, 7), rel_cubic(7, -8, 7, -7, 7, -6),
                                           (2, ops(30))])]))
    # 5: a rounded rectangle (command 9) and no-shape codes 10..15
    shapes.append(record([contour(20, 20, [(9, ops(80, 30, 90, 90, 100, 80, 20, 90, 10, 30)),
                                           (10, b''), (15, b'')])]))
    # 6: a staircase in the 16-bit count form
    stairs = []
    x, y = 20, -20
    for _ in range(60):
        x += 1
        stairs.append((2, ops(x)))
        y += 1
        stairs.append((1, ops(y)))
    stairs.append((2, ops(20)))
    shapes.append(record([contour(20, -20, stairs, wide_count=True)]))
    # 7: a stroke thinner than a sample (a sliver of one design unit)
    shapes.append(record([rect(60, 0, 61, 90)]))
    # 8: a comb of 26 teeth: 52 crossings on each line through the teeth
    shapes.append(record([rect(2 + 4 * i, 0, 4 + 4 * i, 60) for i in range(26)]))
    # 9: an empty outline
    shapes.append(record([]))
    return shapes


# Ideographs: (components as (shape, dx, dy, scale or None)).
def ideographs(count):
    table = [
        [(0, 0, 0, None)],
        [(0, 0, 0, (64, 128)), (1, 64, 0, (64, 128))],
        [(2, 0, 0, (128, 64)), (3, 0, 50, (128, 64)), (4, 20, 20, None)],
        [(5, 0, 0, (64, 64)), (1, 64, 0, (64, 64)), (3, 0, 50, (64, 64)), (4, 64, 50, (64, 64))],
        [(0, 0, 0, (40, 40)), (1, 40, 0, (40, 40)), (2, 80, 0, (40, 40)), (3, 0, 50, (40, 40)),
         (5, 40, 50, (40, 40))],
        [(0, 0, 0, (40, 40)), (1, 40, 0, (40, 40)), (2, 80, 0, None), (3, 0, 50, (40, 40)),
         (4, 40, 50, (40, 40)), (6, 80, 50, (40, 40))],
        [(6, 0, 0, None)],
        [(7, 0, 0, None)],
        [(8, 0, 0, None)],
        [(9, 0, 0, None)],
    ]
    out = []
    for i in range(count):
        if i < len(table):
            out.append(table[i])
        else:
            # further ideographs: two components placed by the index
            a, b = i % 6, (i // 6) % 6
            out.append([(a, 0, 0, (64, 128)), (b, 64, (i % 20) - 10, (64, 128))])
    return out


def ideograph_record(components, component_ref):
    mask = 0
    for i, (_, _, _, scale) in enumerate(components):
        if scale:
            mask |= 0x80 >> i
    mask |= 0x80 >> len(components)  # the terminating bit below the last component's flag
    out = bytes([mask])
    for shape, dx, dy, scale in components:
        out += struct.pack('<H', component_ref(shape)) + s8(dx) + s8(dy)
        if scale:
            out += bytes(scale)
    return out


def id_of_ideograph(layout, i):
    if layout == 0:
        return 8687 + (i // 94) * 190 + 96 + i % 94
    if layout in (1, 2):
        return 993 + i if i < 6080 else 2031 + i
    return 3000 + i


def id_of_symbol(layout, k):
    return 7073 + k if layout in (0, 1, 2) else 1000 + k


def build(layout=0, half=1, wide=False, unicode_table=True, half_entries=None, ideograph_count=12,
          widths=None, compact=False):
    shapes = component_shapes()
    comps = len(shapes)
    symbols = [symbol_glyph(k) for k in range(SYMBOLS)]
    halves = []
    for s in range(half):
        # sub-font s + 1: the same shapes shifted right by 4 units per sub-font
        for code in range(0x20, 0x20 + HALF_CODES):
            rec = half_glyph(code)
            if s and code != 0x20:
                rec = record([rect(8 + 4 * s, -10, 40 + 4 * s, 10 + (code * 7) % 70)])
            halves.append(rec)
    if half_entries is not None:
        halves = halves[:half_entries]
    pad = 0
    if wide:
        # padding entries between the components and the symbols push the table above
        # 0xFFFF bytes, so components are referred to by entry number
        pad = 0x10000 // 3 + 10 - (comps + SYMBOLS + len(halves))
    records = shapes + [record([])] * pad + symbols + halves
    symbol_first = comps + pad
    half_first = comps + pad + SYMBOLS
    outline_table_bytes = 3 * len(records)

    header_size = 1104 + 896 * max(half - 1, 0)
    outline_table_offset = header_size
    outline_data_base = outline_table_offset + outline_table_bytes
    data = b''
    offsets = []
    for rec in records:
        offsets.append(len(data))
        data += rec
    table = b''.join(struct.pack('<I', o)[:3] for o in offsets)

    def component_ref(shape):
        return shape if outline_table_bytes > 0xFFFF else 3 * shape

    hanzi_index_offset = outline_data_base + len(data)
    ideos = ideographs(ideograph_count)
    hanzi_records = b''
    index = b''
    for comp in ideos:
        index += struct.pack('<I', len(hanzi_records))[:3]
        hanzi_records += ideograph_record(comp, component_ref)
    hanzi_data_base = hanzi_index_offset + len(index)
    unicode_offset = hanzi_data_base + len(hanzi_records)

    umap = [0xFFFF] * 65536
    for c in range(0x20, 0x7F):
        umap[c] = 3 + c - 0x20
    for k in range(SYMBOLS):
        umap[0x2460 + k] = id_of_symbol(layout, k)
    for i in range(ideograph_count):
        umap[0x4E00 + i] = id_of_ideograph(layout, i)
    for c in (0x2018, 0x2019, 0x201C, 0x201D, 0x20AC):
        umap[c] = id_of_ideograph(layout, 0)
    if compact:
        # a 128-entry table: U+0020..U+003F half-width, U+0040.. symbols, U+0060.. ideographs
        umap = [0xFFFF] * 128
        for c in range(0x20, 0x40):
            umap[c] = 3 + c - 0x20
        for k in range(SYMBOLS):
            umap[0x40 + k] = id_of_symbol(layout, k)
        for i in range(min(ideograph_count, 32)):
            umap[0x60 + i] = id_of_ideograph(layout, i)
    utable = b''.join(struct.pack('<H', v) for v in umap)

    if widths is None:
        widths = []
        for s in range(half):
            widths.append([0 if i == 0 else 40 + (i * 3 + 16 * s) % 88 for i in range(HALF_CODES)])
            widths[s][0] = 64  # the space: half the box
    head = bytearray(1104)
    head[0:4] = b'STCF'
    fields = {
        136: layout, 140: hanzi_index_offset, 144: hanzi_data_base, 148: outline_table_offset,
        152: outline_data_base, 156: symbol_first, 160: half_first,
        164: unicode_offset if unicode_table else 0, 168: 3 * ideograph_count, 176: outline_table_bytes,
        184: 0,
    }
    for off, v in fields.items():
        struct.pack_into('<I', head, off, v)
    for i, w in enumerate(widths[0]):
        struct.pack_into('<i', head, 208 + 4 * i, w)
    more = b''
    for s in range(1, half):
        more += b''.join(struct.pack('<i', w) for w in widths[s])
    out = bytes(head) + more + table + data + index + hanzi_records
    if unicode_table:
        out += utable
    return out


def main():
    p = argparse.ArgumentParser()
    p.add_argument('font', nargs='?')
    p.add_argument('--layout', type=int, default=0)
    p.add_argument('--half', type=int, default=1)
    p.add_argument('--wide', action='store_true', help='outline table above 0xFFFF bytes: entry numbers')
    p.add_argument('--no-unicode', action='store_true')
    p.add_argument('--half-entries', type=int)
    p.add_argument('--ideographs', type=int, default=12)
    p.add_argument('--bad-magic', action='store_true')
    p.add_argument('--truncate', type=int)
    p.add_argument('--compact', action='store_true', help='a 128-entry Unicode table')
    p.add_argument('--seeds')
    a = p.parse_args()
    if a.seeds:
        os.makedirs(a.seeds, exist_ok=True)
        for layout in (0, 1, 3):
            for half in (1, 2):
                # a 128-entry Unicode table keeps the fuzzer's inputs short
                body = build(layout, half, compact=True)
                open(os.path.join(a.seeds, 'l%d_h%d.stc' % (layout, half)), 'wb').write(body)
        open(os.path.join(a.seeds, 'no_unicode.stc'), 'wb').write(build(0, 1, unicode_table=False))
        return 0
    if not a.font:
        p.error('a font path or --seeds')
    body = build(a.layout, a.half, a.wide, not a.no_unicode, a.half_entries, a.ideographs, compact=a.compact)
    if a.bad_magic:
        body = b'STCX' + body[4:]
    if a.truncate is not None:
        body = body[:a.truncate]
    with open(a.font, 'wb') as f:
        f.write(body)
    return 0


if __name__ == '__main__':
    sys.exit(main())
