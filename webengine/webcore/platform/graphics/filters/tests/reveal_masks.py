#!/usr/bin/env python3
"""Checks reveal coverage masks against the drawing rules computed here on their own.

Usage: reveal_masks.py MASKS
MASKS holds records written by the filters tests: a line "rule width height progress clock"
(progress as a decimal single-precision value), then ceil(width * height / 8) bytes, the mask's
pixels one bit each (set: the new picture shows), rows one after another, the first pixel in
the high bit (the blend rule's record holds no bits: its mask is uniform). Prints one line per
record that differs and exits 1 if any does.

The rules are computed in single precision as the drawing code does (every product and sum
rounded to a 32-bit float before truncation), a pixel belonging to a shape when its centre is
inside or on its edge; the random rules use the C library generator written out step by step.
"""
import struct
import sys

import numpy as np


def f32(x):
    return struct.unpack("f", struct.pack("f", x))[0]


def trunc(x):
    return int(x)


def mul(a, b):
    return f32(f32(a) * f32(b))


def add(a, b):
    return f32(f32(a) + f32(b))


def sub(a, b):
    return f32(f32(a) - f32(b))


class Canvas:
    def __init__(self, w, h):
        self.w, self.h = w, h
        self.m = np.zeros((h, w), dtype=bool)
        self.cx = np.arange(w) + 0.5
        self.cy = (np.arange(h) + 0.5)[:, None]

    def rect(self, x, y, rw, rh, value=True):
        x0, y0, x1, y1 = max(0, x), max(0, y), min(self.w, x + rw), min(self.h, y + rh)
        if x1 > x0 and y1 > y0:
            self.m[y0:y1, x0:x1] = value

    def outside(self, x, y, rw, rh):
        self.m[:, :] = True
        self.rect(x, y, rw, rh, False)

    def ellipse(self, x, y, side, out):
        if out:
            self.m[:, :] = True
        if side <= 0:
            return
        r = side / 2.0
        inside = (self.cx - (x + r)) ** 2 + (self.cy - (y + r)) ** 2 <= r * r
        inside &= (self.cx >= x) & (self.cx < x + side) & (self.cy >= y) & (self.cy < y + side)
        self.m[inside] = not out

    def polygon(self, pts):
        n = len(pts)
        area = sum(pts[i][0] * pts[(i + 1) % n][1] - pts[(i + 1) % n][0] * pts[i][1] for i in range(n))
        if area == 0:
            return
        sign = 1 if area > 0 else -1
        inside = np.ones((self.h, self.w), dtype=bool)
        for i in range(n):
            (ax, ay), (bx, by) = pts[i], pts[(i + 1) % n]
            cross = (bx - ax) * (self.cy - ay) - (by - ay) * (self.cx - ax)
            inside &= cross * sign >= 0
        self.m |= inside


def c_rand_first(seeds, count):
    """The first `count` numbers of rand() after srand(seed), for an array of seeds."""
    seeds = np.where(seeds == 0, 1, seeds).astype(np.uint32)
    r = [seeds.view(np.int32).astype(np.int64)]
    for i in range(1, 31):
        word = r[-1]
        hi = np.where(word >= 0, word // 127773, -((-word) // 127773))  # C division
        lo = word - hi * 127773
        word = 16807 * lo - 2836 * hi
        word = np.where(word < 0, word + 2147483647, word)
        r.append(word)
    r = [(v & 0xFFFFFFFF).astype(np.uint64) for v in r]
    r += [r[0], r[1], r[2]]
    out = []
    i = 34
    while len(out) < count:
        v = (r[i - 31] + r[i - 3]) & 0xFFFFFFFF
        r.append(v)
        if i >= 344:
            out.append((v >> 1).astype(np.int64))
        i += 1
    return out


def mask_of(rule, W, H, p, clock):
    c = Canvas(W, H)
    w, h = float(W), float(H)
    if rule == 0:
        c.outside(trunc(mul(W, p) / 2), trunc(mul(H, p) / 2), trunc(mul(W, sub(1, p))), trunc(mul(H, sub(1, p))))
    elif rule == 1:
        c.rect(trunc(mul(W, sub(1, p)) / 2), trunc(mul(H, sub(1, p)) / 2), trunc(mul(W, p)), trunc(mul(H, p)))
    elif rule in (2, 3):
        D = trunc(mul(max(W, H), 1.414))
        cx, cy = int((W - D) / 2), int((H - D) / 2)  # C division truncates toward zero
        if rule == 2:
            c.ellipse(trunc(add(cx, mul(D, p) / 2)), trunc(add(cy, mul(D, p) / 2)), trunc(mul(D, sub(1, p))), True)
        else:
            q = sub(1, p)
            c.ellipse(trunc(add(cx, mul(D, q) / 2)), trunc(add(cy, mul(D, q) / 2)), trunc(mul(D, p)), False)
    elif rule == 4:
        c.rect(0, trunc(mul(H, sub(1, p))), W, trunc(mul(H, p)))
    elif rule == 5:
        c.rect(0, 0, W, trunc(mul(H, p)))
    elif rule == 6:
        c.rect(0, 0, trunc(mul(W, p)), H)
    elif rule == 7:
        c.rect(trunc(mul(W, sub(1, p))), 0, trunc(mul(W, p)), H)
    elif rule == 8:
        B = W // 6
        for k in range(6):
            c.rect(k * B, 0, trunc(mul(B, p)), H)
    elif rule == 9:
        B = H // 6
        for k in range(6):
            c.rect(0, k * B, W, trunc(mul(B, p)))
    elif rule == 10:
        C, L = W // 6, H // 10
        for j in range(10):
            start, cells = (0, 6) if j % 2 == 0 else (-(C // 2), 7)
            for k in range(cells):
                c.rect(start + k * C, j * L, trunc(mul(C, p)), L)
    elif rule == 11:
        C, L = W // 12, H // 5
        for j in range(12):
            start, cells = (0, 5) if j % 2 == 0 else (-(L // 2), 6)
            for k in range(cells):
                c.rect(j * C, start + k * L, C, trunc(mul(L, p)))
    elif rule == 13:
        c.outside(trunc(mul(W, p) / 2), 0, trunc(mul(W, sub(1, p))), H)
    elif rule == 14:
        c.rect(trunc(mul(W, sub(1, p)) / 2), 0, trunc(mul(W, p)), H)
    elif rule == 15:
        c.outside(0, trunc(mul(H, p) / 2), W, trunc(mul(H, sub(1, p))))
    elif rule == 16:
        c.rect(0, trunc(mul(H, sub(1, p)) / 2), W, trunc(mul(H, p)))
    elif 17 <= rule <= 20:
        TL, TR, BL, BR = (0.0, 0.0), (w, 0.0), (0.0, h), (w, h)
        two_p = mul(2, p)
        if p < 0.5:
            pts = {
                17: [TR, (mul(w, sub(1, two_p)), 0.0), (w, mul(mul(2, h), p))],
                18: [BR, (mul(w, sub(1, two_p)), h), (w, mul(h, sub(1, two_p)))],
                19: [TL, (mul(mul(2, w), p), 0.0), (0.0, mul(mul(2, h), p))],
                20: [BL, (mul(mul(2, w), p), h), (0.0, mul(h, sub(1, two_p)))],
            }[rule]
        else:
            half = sub(p, 0.5)
            pts = {
                17: [TR, BR, (mul(mul(2, w), sub(1, p)), h), (0.0, mul(mul(2, h), half)), TL],
                18: [BR, BL, (0.0, mul(mul(2, h), sub(1, p))), (mul(mul(2, w), sub(1, p)), 0.0), TR],
                19: [TL, BL, (mul(mul(2, w), half), h), (w, mul(mul(2, h), half)), TR],
                20: [BL, TL, (mul(mul(2, w), half), 0.0), (w, mul(mul(2, h), sub(1, p))), BR],
            }[rule]
        c.polygon(pts)
    elif rule in (12, 21, 22):
        if p >= 1:
            c.m[:, :] = True
        else:
            Wm, Hm = min(W, 1280), min(H, 720)
            if rule == 12:
                n = int(Wm * Hm * 0.3 + Wm * Hm * 0.1 * p)
            elif rule == 21:
                n = int(Wm * (0.3 - 0.1 * p))
            else:
                n = int(Hm * (0.3 + 0.1 * p))
            i = np.arange(n, dtype=np.uint64)
            seeds = ((clock + i * i * i) & 0xFFFFFFFF).astype(np.uint32)
            draws = c_rand_first(seeds, 2 if rule == 12 else 1)
            if rule == 12:
                c.m[draws[1] % Hm, draws[0] % Wm] = True
            elif rule == 21:
                c.m[:, np.unique(draws[0] % Wm)] = True
            else:
                c.m[np.unique(draws[0] % Hm), :] = True
    elif rule == 23:
        c.m[:, :] = True
    return c.m


def main():
    data = open(sys.argv[1], "rb").read()
    at, bad, seen = 0, 0, 0
    while at < len(data):
        end = data.index(b"\n", at)
        rule, W, H, p, clock = data[at:end].decode().split()
        rule, W, H, p, clock = int(rule), int(W), int(H), f32(float(p)), int(clock)
        at = end + 1
        seen += 1
        if rule == 24:
            continue
        size = (W * H + 7) // 8
        got = np.unpackbits(np.frombuffer(data[at:at + size], dtype=np.uint8))[:W * H].reshape(H, W).astype(bool)
        at += size
        want = mask_of(rule, W, H, p, clock)
        diff = int(np.count_nonzero(got != want))
        if diff:
            bad += 1
            ys, xs = np.nonzero(got != want)
            print(f"rule {rule} {W}x{H} p={p}: {diff} pixels differ, first at ({xs[0]},{ys[0]}) "
                  f"mask {int(got[ys[0], xs[0]])} rules {int(want[ys[0], xs[0]])}")
    print(f"{seen} masks checked, {bad} differ")
    sys.exit(1 if bad else 0)


if __name__ == "__main__":
    main()
