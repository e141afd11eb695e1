#!/usr/bin/env python3
"""A reference renderer of STCF glyphs, written from the format and rasteriser description
alone, for golden coverage bitmaps in the engine's tests. It favours plain code over speed:
the sample bitmap is a list of rows of booleans.

    stcf_raster.py FONT W H MODE HALF ROOMDOT ADJUST CODE...

prints one line per code point: the code (hex), the result (0 or -1), the advance and the
W x H coverage bytes as hex (empty on failure).

    stcf_raster.py --text FONT OUT.png WIDTH HEIGHT X Y SIZE TRANSLATE MODE HALF ROOMDOT CODE...

writes the PNG (8-bit RGBA, black ink whose alpha is the coverage) of a line of text as the
box's cairo user font places it: each glyph rendered in a SIZE x SIZE box, its bitmap row
d = ceil(SIZE x r) on the baseline Y (r by the TRANSLATE choice; choice 9 puts row SIZE
there), the pen moving by the glyph's advance. Glyphs whose boxes overlap are blended with
the OVER rule.
"""
import math
import struct
import sys
import zlib


def tdiv(a, b):
    """Division truncating toward zero."""
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b >= 0) else -q


def tmod(a, b):
    return a - tdiv(a, b) * b


class Font:
    def __init__(self, data):
        self.d = data
        if len(data) < 1104 or data[:4] != b'STCF':
            raise ValueError('not an STCF font')
        f = lambda off: struct.unpack_from('<I', data, off)[0]
        self.layout = struct.unpack_from('<i', data, 136)[0]
        self.hanzi_index = f(140)
        self.hanzi_base = f(144)
        self.table = f(148)
        self.data_base = f(152)
        self.symbol_first = f(156)
        self.half_first = f(160)
        self.unicode = f(164)
        self.hanzi_count = f(168) // 3 - struct.unpack_from('<i', data, 184)[0]
        self.table_bytes = f(176)
        self.entries = self.table_bytes // 3
        self.half_count = (self.entries - self.half_first) // 224
        if self.half_count < 1:
            raise ValueError('halffhnum')
        self.widths = [list(struct.unpack_from('<224i', data, 208))]
        for k in range(2, self.half_count + 1):
            self.widths.append(list(struct.unpack_from('<224i', data, 1104 + 896 * (k - 2))))

    def u8(self, off):
        if off < 0 or off >= len(self.d):
            raise IndexError(off)
        return self.d[off]

    def s8(self, off):
        v = self.u8(off)
        return v - 256 if v > 127 else v

    def u24(self, off):
        return self.u8(off) | self.u8(off + 1) << 8 | self.u8(off + 2) << 16

    def glyph_id(self, ch):
        if ch < 0x20:
            ch = 0x20
        fixed = {0x2018: 7086, 0x2019: 7087, 0x201C: 7088, 0x201D: 7089, 0x20AC: 7233}
        if ch in fixed:
            return fixed[ch]
        if not self.unicode:
            return 0xFFFF
        off = self.unicode + 2 * ch
        return self.u8(off) | self.u8(off + 1) << 8

    def kind(self, gid):
        L = self.layout
        if gid == 0xFFFF:
            return None
        if L == 0:
            if 3 <= gid <= 226:
                return 1, gid - 3
            if 7073 <= gid <= 7730:
                return 2, gid - 7073
            if 7827 <= gid <= 7920:
                return 2, gid - 7169
            if 8017 <= gid <= 8110:
                return 2, gid - 7265
            if 8687 <= gid <= 22366:
                r = (gid - 8687) % 190
                if r >= 96:
                    return 3, (gid - 8687) // 190 * 94 + r - 96
            return None
        if L in (1, 2):
            if 3 <= gid <= 226:
                return 1, gid - 3
            if 993 <= gid <= 7072:
                return 3, gid - 993
            if 7073 <= gid <= 8110:
                return 2, gid - 7073
            if 8111 <= gid <= 22462 or gid >= 22557:
                return 3, gid - 2031
            return None
        if L in (3, 4, 6):
            if 3 <= gid <= 226:
                return 1, gid - 3
            if 1000 <= gid <= 2999:
                return 2, gid - 1000
            if gid >= 3000:
                return 3, gid - 3000
        return None

    def outline_of_entry(self, entry):
        return self.data_base + self.u24(self.table + 3 * entry)

    def locate(self, ch, half):
        """[(record offset, dx, dy+25, sx, sy)], kind, index, sub-font; None without glyph."""
        k = self.kind(self.glyph_id(ch))
        if not k:
            return None
        kind, index = k
        if kind == 1:
            s = 2 if half == 4 else half
            if s < 1 or s > self.half_count:
                s = 1
            return [(self.outline_of_entry(self.half_first + (s - 1) * 224 + index), 0, 25, 128, 128)], kind, index, s
        if kind == 2:
            return [(self.outline_of_entry(self.symbol_first + index), 0, 25, 128, 128)], kind, index, 1
        if index >= self.hanzi_count:
            return None
        rec = self.hanzi_base + self.u24(self.hanzi_index + 3 * index)
        mask = self.u8(rec)
        n = 0
        if not mask & 1:
            for bit in range(1, 7):
                if mask & (1 << bit):
                    n = 7 - bit
                    break
        if n == 0:
            return None
        pos = rec + 1
        out = []
        for i in range(n):
            comp = self.u8(pos) | self.u8(pos + 1) << 8
            dx, dy = self.s8(pos + 2), self.s8(pos + 3) + 25
            pos += 4
            sx = sy = 128
            if mask & (0x80 >> i):
                sx, sy = self.u8(pos), self.u8(pos + 1)
                pos += 2
            if self.table_bytes > 0xFFFF:
                entry, at = comp, self.table + 3 * comp
            else:
                entry, at = comp // 3, self.table + comp
            if entry < self.entries:
                out.append((self.data_base + self.u24(at), dx, dy, sx, sy))
        return out, kind, index, 1


FACTORS = {2: (1, 1), 4: (2, 2), 6: (2, 3), 8: (4, 2), 12: (4, 3), 16: (4, 4), 64: (8, 8), 256: (8, 8)}


class Overflow(Exception):
    pass


class Raster:
    def __init__(self, W, H, mode, room):
        self.W, self.H, self.mode = W, H, mode
        fx, fy = FACTORS[mode]
        self.fx, self.fy = fx, fy
        n = 6 if (W > 36 or H > 36) else 4 if (W > 24 or H > 24) else 2
        if mode in (64, 256):
            n *= 2
        self.n = n
        self.Ws, self.Hs = W * fx, H * fy
        mx, my = room * fx, room * fy
        self.Sx, self.Sy = self.Ws + mx, self.Hs + my
        self.Ox, self.Oy = mx * 32 + 32, my * 32 + 32
        self.lines = {}
        self.cur = (0, 0)
        self.ylo, self.yhi = -33, self.Hs * 64 - 33

    def tf(self, u, v, place):
        dx, dy, sx, sy = place
        X = ((u * sx * 64 + dx * 8192) * self.Sx >> 14) - self.Ox
        Y = ((v * sy * 64 + dy * 8192) * self.Sy >> 14) - self.Oy
        return X, Y

    def crossing(self, k, x):
        if k < 0:
            return
        xs = self.lines.setdefault(k, [])
        if len(xs) >= 50:
            raise Overflow()
        xs.append(max(x, 0))

    def edge(self, p0, p1):
        (x0, y0), (x1, y1) = p0, p1
        if y0 == y1:
            return
        sgn = 1 if y1 > y0 else -1
        a, b = sgn * y0, sgn * y1
        lo, hi = (self.ylo, self.yhi) if sgn > 0 else (-self.yhi, -self.ylo)
        if b <= lo or a >= hi:
            return
        dx = x1 - x0
        xa = x0
        if a < lo:
            xa = x0 + tdiv((lo - a) * dx, b - a)
            a = lo
        if b > hi:
            b = hi
        # dy of the stepping is that of the clipped start to the (unclipped) end
        dy = sgn * y1 - a
        k = a // 64 + 1
        last = (b - 1) // 64
        if k > last:
            return
        x = xa + tdiv((k * 64 - a) * dx, dy)
        step = tdiv(dx * 64, dy)
        rest = abs(tmod(dx * 64, dy))
        acc = 0
        while k <= last:
            self.crossing(sgn * k, x)
            x += step
            acc += rest
            if acc >= dy:
                acc -= dy
                x += -1 if dx < 0 else 1
            k += 1

    def line_to(self, p):
        x, y = p
        if y % 64 == 0:
            y += 1
        self.edge(self.cur, (x, y))
        self.cur = (x, y)

    def curve_to(self, p1, p2, p3):
        p0 = self.cur
        n = self.n
        if n == 2 and (abs(p3[0] - p0[0]) > 640 or abs(p3[1] - p0[1]) > 640):
            n = 3
        pts = []
        if n == 2:
            pts.append(tuple(((p1[i] + p2[i]) * 3 + p0[i] + p3[i]) >> 3 for i in (0, 1)))
        elif n == 3:
            pts.append(tuple(tdiv(8 * p0[i] + 12 * p1[i] + 6 * p2[i] + p3[i], 27) for i in (0, 1)))
            pts.append(tuple(tdiv(p0[i] + 6 * p1[i] + 12 * p2[i] + 8 * p3[i], 27) for i in (0, 1)))
        else:
            for t in range(1, n):
                pt = []
                for i in (0, 1):
                    c1 = 3 * (p1[i] - p0[i])
                    c2 = 3 * (p2[i] - p1[i]) - 3 * (p1[i] - p0[i])
                    c3 = p3[i] - p0[i] + 3 * (p1[i] - p2[i])
                    pt.append(p0[i] + tdiv(c1 * t, n) + tdiv(c2 * t * t, n * n) + tdiv(c3 * t ** 3, n ** 3))
                pts.append(tuple(pt))
        for p in pts:
            self.line_to(p)
        self.line_to(p3)

    def outline(self, font, off, place):
        count = font.u8(off)
        pos = off + 1
        for _ in range(count):
            x0, y0 = font.s8(pos), font.s8(pos + 1)
            n = font.u8(pos + 2)
            pos += 3
            if n == 0:
                n = font.u8(pos) | font.u8(pos + 1) << 8
                pos += 2
            codes = []
            for i in range(n):
                b = font.u8(pos + i // 2)
                codes.append(b >> 4 if i % 2 == 0 else b & 15)
            pos += (n + 1) // 2
            start = self.tf(x0, y0, place)
            if start[1] % 64 == 0:
                start = (start[0], start[1] + 1)
            self.cur = start
            cu, cv = x0, y0
            T = lambda u, v: self.tf(u, v, place)
            for code in codes:
                if code == 0:
                    a = [font.s8(pos + i) for i in range(6)]
                    pos += 6
                    self.curve_to(T(a[0], a[1]), T(a[2], a[3]), T(a[4], a[5]))
                    cu, cv = a[4], a[5]
                elif code in (1, 2):
                    v = font.s8(pos)
                    pos += 1
                    if code == 1:
                        cv = v
                    else:
                        cu = v
                    self.line_to(T(cu, cv))
                elif code == 3:
                    cu, cv = font.s8(pos), font.s8(pos + 1)
                    pos += 2
                    self.line_to(T(cu, cv))
                elif code in (4, 5):
                    x = font.s8(pos)
                    pos += 1
                    h = abs(tdiv(2 * (x - cu), 3))
                    if code == 5:
                        h = -h
                    self.curve_to(T(cu, cv + h), T(x, cv + h), T(x, cv))
                    cu = x
                elif code in (6, 7):
                    y = font.s8(pos)
                    pos += 1
                    h = abs(tdiv(2 * (y - cv), 3))
                    if code == 6:
                        h = -h
                    self.curve_to(T(cu + h, cv), T(cu + h, y), T(cu, y))
                    cv = y
                elif code == 8:
                    nib = []
                    for i in range(3):
                        b = font.u8(pos + i)
                        nib += [b >> 4, b & 15]
                    pos += 3
                    d = [c if c <= 7 else (-8 if c == 8 else 8 - c) for c in nib]
                    p1 = (cu + d[0], cv + d[1])
                    p2 = (p1[0] + d[2], p1[1] + d[3])
                    p3 = (p2[0] + d[4], p2[1] + d[5])
                    self.curve_to(T(*p1), T(*p2), T(*p3))
                    cu, cv = p3
                elif code == 9:
                    y1, x2, y2, x3, x4, y4, y5, x6, y6, x7 = [font.s8(pos + i) for i in range(10)]
                    pos += 10
                    self.line_to(T(cu, y1))
                    X, Y = self.cur
                    E = T(x2, y2)
                    self.curve_to((X, Y + tdiv(2 * (E[1] - Y), 3)), (E[0] + tdiv(2 * (X - E[0]), 3), E[1]), E)
                    self.line_to((T(x3, 0)[0], self.cur[1]))
                    X, Y = self.cur
                    E = T(x4, y4)
                    self.curve_to((X - tdiv(2 * (X - E[0]), 3), Y), (E[0], E[1] + tdiv(2 * (Y - E[1]), 3)), E)
                    self.line_to((self.cur[0], T(0, y5)[1]))
                    X, Y = self.cur
                    E = T(x6, y6)
                    self.curve_to((X, Y - tdiv(2 * (Y - E[1]), 3)), (E[0] - tdiv(2 * (E[0] - X), 3), E[1]), E)
                    self.line_to((T(x7, 0)[0], self.cur[1]))
                    X, Y = self.cur
                    S = start
                    self.curve_to((X + tdiv(2 * (S[0] - X), 3), Y), (S[0], S[1] - tdiv(2 * (S[1] - Y), 3)), S)
                    cu, cv = x0, y0
            if self.cur[1] != start[1]:
                self.line_to(start)

    def samples(self):
        rows = [[False] * self.Ws for _ in range(self.Hs)]
        for line, xs in self.lines.items():
            if line > self.Hs - 1:
                continue
            xs = sorted(xs)  # two crossings or more: ascending
            row = rows[self.Hs - 1 - line]
            for i in range(0, len(xs) - 1, 2):
                a, b = xs[i], xs[i + 1]
                lo, hi = (a + 63) >> 6, b >> 6
                if hi < lo:
                    hi = lo
                hi = min(hi, self.Ws - 1)
                if lo > self.Ws - 1:
                    continue
                for x in range(lo, hi + 1):
                    row[x] = True
        return rows

    def coverage(self, adjust):
        rows = self.samples()
        out = []
        for y in range(self.H):
            for x in range(self.W):
                c = sum(rows[y * self.fy + r][x * self.fx + s] for r in range(self.fy) for s in range(self.fx))
                m = self.mode
                if m == 2:
                    out.append(16 if c else 0)
                elif m == 16:
                    out.append(c * 16 - 1 if c else 0)
                elif m == 256:
                    out.append(min(c + adjust, 64) * 4 - 1 if c else 0)
                else:
                    out.append(c)
        return out


def render(font, ch, W, H, mode, half, room, adjust):
    """(result, advance, coverage bytes)."""
    if not (1 <= W <= 300 and 1 <= H <= 300) or mode not in FACTORS:
        return -1, W, []
    try:
        located = font.locate(ch, half)
        if not located:
            return -1, W, []
        outlines, kind, index, sub = located
        r = Raster(W, H, mode, room)
        for off, dx, dy, sx, sy in outlines:
            r.outline(font, off, (dx, dy, sx, sy))
        advance = W
        if kind == 1:
            w = font.widths[sub - 1][index]
            advance = (w * W) >> 7
            if half == 4 and w == 64:
                advance -= 1
            advance = max(0, min(advance, W))
        return 0, advance, r.coverage(adjust)
    except (IndexError, Overflow, struct.error):
        return -1, W, []


RATIOS = [0.863636, 0.763636, 0.663636, 0.563636, 0.463636, 0.363636, 0.263636, 0.163636, 0.963636]


def write_png(path, width, height, alpha):
    raw = b''
    for y in range(height):
        raw += b'\x00' + b''.join(bytes((0, 0, 0, alpha[y * width + x])) for x in range(width))

    def chunk(kind, body):
        return struct.pack('>I', len(body)) + kind + body + struct.pack('>I', zlib.crc32(kind + body) & 0xFFFFFFFF)

    png = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, 8, 6, 0, 0, 0))
    png += chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b'')
    open(path, 'wb').write(png)


def text(args):
    font = Font(open(args[0], 'rb').read())
    out = args[1]
    width, height, x, y, size, translate, mode, half, room = (int(v) for v in args[2:11])
    d = size if translate == 9 else math.ceil(size * RATIOS[translate])
    alpha = [0] * (width * height)
    pen = x
    for code in args[11:]:
        res, adv, cov = render(font, int(code, 16), size, size, mode, half, room, 0)
        if res == 0:
            for gy in range(size):
                for gx in range(size):
                    a = cov[gy * size + gx]
                    px, py = pen + gx, y - d + gy
                    if a and 0 <= px < width and 0 <= py < height:
                        b = alpha[py * width + px]
                        alpha[py * width + px] = a + (b * (255 - a) + 127) // 255
        pen += adv
    write_png(out, width, height, alpha)


def main():
    if sys.argv[1] == '--text':
        return text(sys.argv[2:])
    font = Font(open(sys.argv[1], 'rb').read())
    W, H, mode, half, room, adjust = (int(v) for v in sys.argv[2:8])
    for code in sys.argv[8:]:
        ch = int(code, 16)
        res, adv, cov = render(font, ch, W, H, mode, half, room, adjust)
        print('%04x %d %d %s' % (ch, res, adv, bytes(cov).hex()))


if __name__ == '__main__':
    main()
