#!/usr/bin/env python3
"""The technical indicators of the stock viewer, computed with numpy in float32.

Written from the indicator formulas alone: the same operations in the same order as single
precision gives them, so that the scaled integers agree exactly with the viewer's.

  tech_index_reference.py KLINES PARAMS OUT

KLINES: K-line records of 28 bytes (date, high, low, close, open, volume, amount; int32
little-endian), the running period first. PARAMS: JSON, 18 rows of three parameters by id.
OUT: JSON {"1": [[v0..v4, f0..f4] per record], ..., "17": ...} for ids 1 to 17; a value of
2147483647 is no value. A set without K-lines gives null.
"""

import json
import struct
import sys

import numpy as np

f32 = np.float32
NO = 0x7FFFFFFF


def window_sum(x, n):
    """Sums of the windows x[i..i+n-1] for i <= last - n + 1, added oldest-last from 0."""
    count = len(x) - n + 1
    s = np.zeros(max(count, 0), dtype=np.float32)
    for j in range(n):
        s = s + x[j:j + count]
    return s


def MA(x, n):
    y = x.copy()
    s = window_sum(x, n)
    y[:len(s)] = s / f32(n)
    return y


def SUM(x, n):
    y = np.zeros_like(x)
    s = window_sum(x, n)
    y[:len(s)] = s
    return y


def REF(x, n):
    y = np.zeros_like(x)
    if n < len(x):
        y[:len(x) - n] = x[n:]
    return y


def extreme(x, n, start, pick):
    y = x.copy()
    count = len(x) - n + 1
    if count > 0:
        v = np.full(count, start, dtype=np.float32)
        for j in range(n):
            v = pick(v, x[j:j + count])
        y[:count] = v
    return y


def LLV(x, n):
    return extreme(x, n, f32(2147483648.0), np.minimum)


def HHV(x, n):
    return extreme(x, n, f32(-2147483648.0), np.maximum)


def SMA(x, n, m, y):
    """In place over y (left as it is when m >= n)."""
    if m >= n:
        return y
    y = y.copy()
    last = len(x) - 1
    y[last] = x[last]
    a, b, c = f32(n - m), f32(m), f32(n)
    for i in range(last - 1, -1, -1):
        y[i] = (a * y[i + 1] + b * x[i]) / c
    return y


def EMA(x, n):
    y = np.zeros_like(x)
    last = len(x) - 1
    y[last] = x[last]
    a, c = f32(n - 1), f32(n + 1)
    for i in range(last - 1, -1, -1):
        y[i] = (f32(2) * x[i] + a * y[i + 1]) / c
    return y


def scaled(v, scale):
    v = f32(v) * f32(scale)
    if not (-2147483648.0 < float(v) < 2147483648.0):
        return NO
    return int(v)


def divide(a, b, ok):
    """a / b where ok, 0 elsewhere."""
    out = np.zeros_like(a)
    out[ok] = a[ok] / b[ok]
    return out


class Frame:
    def __init__(self, bars, reference, longest, extra=1):
        self.C, self.O, self.H, self.L, self.V = (np.array([b[k] for b in bars], dtype=np.float32)
                                                 for k in (3, 4, 1, 2, 5))
        self.last = len(bars) - 1
        ref = {"close": self.C, "open": self.O, "high": self.H}[reference]
        nonzero = [i for i in range(1, self.last + 1) if ref[i] != 0]
        first = max(nonzero) if nonzero else 0
        z = self.last - first + extra + longest
        self.empty = self.last < z
        self.z = min(z, self.last)
        self.records = [[0] * 10 for _ in range(self.last + 1)]

    def store(self, lines, scale, marked=None):
        marked = len(lines) if marked is None else marked
        for i in range(self.last + 1):
            if i > self.last - self.z:
                for j in range(marked):
                    self.records[i][j] = NO
            else:
                for j, line in enumerate(lines):
                    self.records[i][j] = scaled(line[i], scale)

    def flag(self, i, j, on):
        self.records[i][5 + j] = 1 if on else 0

    def cleared(self):
        for r in self.records:
            r[:5] = [NO] * 5
        return self.records


def macd(bars, p):
    s, l, m = p
    f = Frame(bars, "close", max(s, l, m))
    if f.empty:
        return f.cleared()
    dif = EMA(f.C, s) - EMA(f.C, l)
    dea = EMA(dif, m)
    f.store([dif, dea, f32(2) * (dif - dea)], 1)
    for i in range(f.last + 1):
        k = f.last - i
        f.flag(i, 0, k >= max(s, l) - 1)
        f.flag(i, 1, k >= max(s, l) + m - 2)
        f.flag(i, 2, k >= max(s, l) + m - 1)
    return f.records


def vr(bars, p):
    n, m = p[0], p[1]
    f = Frame(bars, "close", max(n, m))
    if f.empty:
        return f.cleared()
    c, pc = f.C[:-1], f.C[1:]
    u, d, e = (np.append(np.where(cond, f.V[:-1], f32(0)), f32(0)).astype(np.float32)
               for cond in (c > pc, c < pc, c == pc))
    su, sd, se = SUM(u, n), SUM(d, n), SUM(e, n)
    line = np.zeros_like(f.C)
    for i in range(f.last - n + 1):
        if sd[i] == 0 and se[i] == 0:
            line[i] = f32(100)
        else:
            line[i] = (f32(2) * su[i] + se[i]) / (f32(2) * sd[i] + se[i]) * f32(100)
    f.store([line, MA(line, m)], 1000, marked=1)
    for i in range(f.last + 1):
        f.flag(i, 0, f.last - i >= n)
        f.flag(i, 1, f.last - i >= n + m)
    return f.records


def rsi(bars, p):
    f = Frame(bars, "close", max(p))
    if f.empty:
        return f.cleared()
    diff = np.append(f.C[:-1] - f.C[1:], f32(0)).astype(np.float32)
    up, dn = np.maximum(diff, f32(0)), np.maximum(-diff, f32(0))
    lines = []
    for n in p:
        zero = np.zeros_like(f.C)
        a, b = SMA(up, n, 1, zero), SMA(dn, n, 1, zero)
        lines.append(divide(a * f32(100), a + b, a + b != 0))
    f.store(lines, 1000)
    for i in range(f.last + 1):
        for j, n in enumerate(p):
            f.flag(i, j, f.last - i >= n)
    return f.records


def wr(bars, p):
    n, m = p[0], p[1]
    f = Frame(bars, "close", max(n, m))
    if f.empty:
        return f.cleared()
    lines = []
    for j, w in enumerate((n, m)):
        hh, ll = HHV(f.H, w), LLV(f.L, w)
        line = divide((hh - f.C) * f32(100), hh - ll, hh - ll != 0)
        if j == 0:
            line[f.last - n + 1:] = 0
        lines.append(line)
    f.store(lines, 1000)
    for i in range(f.last + 1):
        f.flag(i, 0, f.last - i >= n - 1)
        f.flag(i, 1, f.last - i >= m - 1)
    return f.records


def kd_lines(f, n, m1, m2):
    ll, hh = LLV(f.L, n), HHV(f.H, n)
    rsv = divide(f.C - ll, hh - ll, hh - ll != 0)
    rsv[max(f.last - n, 0):] = 0
    zero = np.zeros_like(f.C)
    k = SMA(rsv, m1, 1, zero)
    d = SMA(k, m2, 1, zero)
    return k, d


def kdj(bars, p, with_j=True):
    n, m1, m2 = p
    f = Frame(bars, "close", max(n, m1, m2) if with_j else max(n, m1))
    if f.empty:
        return f.cleared()
    k, d = kd_lines(f, n, m1, m2)
    f.store([k, d, f32(3) * k - f32(2) * d] if with_j else [k, d], 100000)
    for i in range(f.last + 1):
        age = f.last - i
        f.flag(i, 0, age >= n + m1 - 2)
        f.flag(i, 1, age >= n + m1 + m2 - 3)
        if with_j:
            f.flag(i, 2, age >= n + m1 + m2 - 3)
    return f.records


def roc(bars, p):
    n, m = p[0], p[1]
    f = Frame(bars, "close", max(n, m))
    if f.empty:
        return f.cleared()
    line = np.zeros_like(f.C)
    for i in range(f.last - n + 1):
        r = f.C[i + n]
        line[i] = (f.C[i] - r) / r * f32(100) if abs(r) > f32(0.000001) else f32(0)
    f.store([line, MA(line, m)], 1000)
    for i in range(f.last + 1):
        f.flag(i, 0, f.last - i >= n)
        f.flag(i, 1, f.last - i >= n + m - 1)
    return f.records


def bias(bars, p):
    n = p[0]
    f = Frame(bars, "close", n)
    if f.empty:
        return f.cleared()
    a = MA(f.C, n)
    line = divide(f.C - a, a, a != 0) * f32(100)
    line[f.last - n + 2:] = 0
    f.store([line, MA(line, n)], 1000)
    for i in range(f.last + 1):
        f.flag(i, 0, f.last - i >= n - 1)
        f.flag(i, 1, f.last - i >= 2 * n - 2)
    return f.records


def dma(bars, p):
    n1, n2, m = p
    f = Frame(bars, "close", max(n1, n2, m))
    if f.empty:
        return f.cleared()
    dif = MA(f.C, n1) - MA(f.C, n2)
    f.store([dif, MA(dif, m)], 1)
    for i in range(f.last + 1):
        f.flag(i, 0, f.last - i >= max(n1, n2) - 1)
        f.flag(i, 1, f.last - i >= max(n1, n2) + m - 2)
    return f.records


def dmi(bars, p):
    n, m = p[0], p[1]
    f = Frame(bars, "close", max(n, m))
    if f.empty:
        return f.cleared()
    pc = REF(f.C, 1)
    tr = np.maximum(np.maximum(f.H - f.L, np.abs(f.H - pc)), np.abs(f.L - pc))
    hd, ld = f.H - REF(f.H, 1), REF(f.L, 1) - f.L
    dmp = np.where((hd > 0) & (hd > ld), hd, f32(0)).astype(np.float32)
    dmm = np.where((ld > 0) & (ld > hd), ld, f32(0)).astype(np.float32)
    s_tr, s_p, s_m = SUM(tr, n), SUM(dmp, n), SUM(dmm, n)
    ok = np.abs(s_tr) > f32(0.000001)
    pdi = divide(s_p * f32(100), s_tr, ok)
    mdi = divide(s_m * f32(100), s_tr, ok)
    dx = divide(np.abs(mdi - pdi), mdi + pdi, ok & (mdi + pdi != 0)) * f32(100)
    adx = MA(dx, m)
    adxr = (adx + REF(adx, m)) / f32(2)
    f.store([pdi, mdi, adx, adxr], 1000)
    for i in range(f.last):
        k = f.last - i
        on = k >= f.z
        f.flag(i, 0, on)
        f.flag(i, 1, on)
        f.flag(i, 2, on and k >= f.z + m - 1)
        f.flag(i, 3, on and k >= f.z + m - 1)
    return f.records


def expma(bars, p):
    f = Frame(bars, "close", max(p))
    if f.empty:
        return f.cleared()
    f.store([EMA(f.C, n) for n in p], 1)
    for i in range(f.last + 1):
        for j in range(3):
            f.flag(i, j, i <= f.last - f.z)
    return f.records


def mtm(bars, p):
    n, m = p[0], p[1]
    f = Frame(bars, "close", max(n, m))
    if f.empty:
        return f.cleared()
    line = f.C - REF(f.C, n)
    average = MA(line, m)
    f.store([line], 1, marked=2)
    for i in range(f.last + 1):
        written = i <= f.last - f.z
        f.flag(i, 0, written)
        on = written and f.last - i > f.z + m - 1
        if on:
            f.records[i][1] = scaled(average[i], 1)
        f.flag(i, 1, on)
    return f.records


def brar(bars, p):
    n = p[0]
    f = Frame(bars, "open", n)
    if f.empty:
        return f.cleared()
    pc = REF(f.C, 1)
    s_ho, s_ol = SUM(f.H - f.O, n), SUM(f.O - f.L, n)
    s_hp, s_pl = SUM(np.maximum(f.H - pc, f32(0)), n), SUM(np.maximum(pc - f.L, f32(0)), n)
    f.store([divide(s_ho, s_ol, s_ol != 0), divide(s_hp, s_pl, np.abs(s_pl) > f32(0.000001))], 100000)
    for i in range(f.last):
        f.flag(i, 0, f.last - i >= f.z)
        f.flag(i, 1, f.last - i >= f.z)
    return f.records


def cr(bars, p):
    n, m1, m2 = p
    f = Frame(bars, "high", n)
    if f.empty:
        return f.cleared()
    pm = REF((f.H + f.L + f.C) / f32(3), 1)
    s_hp, s_pl = SUM(np.maximum(f.H - pm, f32(0)), n), SUM(np.maximum(pm - f.L, f32(0)), n)
    line = divide(s_hp, s_pl, np.abs(s_pl) > f32(0.000001)) * f32(100)
    ma1 = REF(MA(line, m1), int(m1 / 2.5 + 1))
    ma2 = REF(MA(line, m2), int(m2 / 2.5 + 1))
    f.store([line, ma1, ma2], 1000)
    for i in range(f.last):
        k = f.last - i
        on = k >= f.z
        f.flag(i, 0, on)
        f.flag(i, 1, on and k >= f.z + m1 + 1)
        f.flag(i, 2, on and k >= f.z + m2 + 3)
    return f.records


def psy(bars, p):
    n = p[0]
    f = Frame(bars, "close", n, extra=0)
    if f.empty:
        return f.cleared()
    rose = (f.C > REF(f.C, 1)).astype(np.int64)
    line = np.zeros_like(f.C)
    for i in range(f.last - n + 2):
        line[i] = f32(int(rose[i:i + n].sum())) / f32(n)
    f.store([line], 100000)
    for i in range(f.last + 1):
        f.flag(i, 0, i <= f.last - f.z)
    return f.records


def averages(bars, params, field, stop_field, divide_first):
    """The integer averages of TIT_MA (closes) and TIT_AMOUNT (volumes over N each)."""
    count = len(bars)
    records = [[0] * 10 for _ in range(count)]
    for line, n in enumerate(params):
        if n < 1:
            continue
        for i in range(count):
            total, whole = 0, i + n - 1 < count
            for j in range(i, min(i + n, count)):
                if bars[j][stop_field] == 0:
                    whole = False
                    break
                v = bars[j][field]
                total += quotient(v, n) if divide_first else v
            records[i][line] = total if divide_first else quotient(total, n)
            records[i][5 + line] = 1 if whole else 0
    return records


def quotient(a, b):
    """a / b truncated towards zero, as integers."""
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b > 0) else -q


def signed8(v):
    v &= 0xFF
    return v - 256 if v > 127 else v


def main(argv):
    klines, params_path, out_path = argv[1:4]
    with open(klines, "rb") as f:
        data = f.read()
    bars = [struct.unpack_from("<7i", data, at) for at in range(0, len(data) - 27, 28)]
    with open(params_path) as f:
        params = json.load(f)
    routines = {1: macd, 2: vr, 3: rsi, 4: wr, 5: kdj, 6: roc, 7: bias, 8: dma,
                9: lambda b, p: kdj(b, p, with_j=False), 10: dmi, 11: expma, 12: mtm, 13: brar, 14: cr, 15: psy}
    out = {}
    for id_, routine in routines.items():
        out[str(id_)] = routine(bars, params[id_]) if bars else None
    out["16"] = averages(bars, params[16][:2], 3, 3, False) if bars else None
    out["17"] = averages(bars, [signed8(v) for v in params[17][:2]], 5, 6, True) if bars else None
    with open(out_path, "w") as f:
        json.dump(out, f)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
