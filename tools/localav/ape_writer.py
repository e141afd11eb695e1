#!/usr/bin/python3
"""Writes Monkey's Audio files (versions 3950-3990) from PCM by running the decoder's stages
forwards: mid/side, the stereo or mono predictor, the cascaded NN filters with the same
adaptation (the running average from version 3980, fixed steps before), and range coding of the
residuals (the adaptive pivot model in version 3990, the shift coding before).

    ape_writer.py IN.raw OUT.ape --channels N --rate HZ [--level 1000..5000]
                  [--version 3950..3990] [--bits 8|16|24] [--frame-blocks N]
                  [--silent-frames I,J] [--pseudo-stereo-frames I,J] [--bad-crc-frames I,J]
                  [--peak-level] [--seek-elements N] [--wav-header] [--stored-seek-entries N]

IN.raw holds interleaved samples: unsigned 8-bit, or little-endian signed 16-bit or 24-bit.
Versions below 3980 have the short header and 294,912 blocks per frame whatever --frame-blocks
says; there --peak-level stores a peak level (flag 0x4), --seek-elements N a seek table of N
entries (flag 0x10, N at least the frames) and --wav-header a stored 44-byte WAV header
(without it the header is marked as one to create, flag 0x20). --stored-seek-entries N keeps
only the first N entries of the seek table (0: none), the frames' positions unchanged otherwise;
below 3980 it takes flag 0x10 with a count of N. A file is trusted only once an
independent decoder gives the source back bit for bit (the tests check that with ffmpeg)."""
import argparse
import struct
import sys
import zlib

import numpy as np

TOP = 1 << 31
BOTTOM = 1 << 23
MASK32 = 0xFFFFFFFF

COUNTS_3990 = [0, 19578, 36160, 48417, 56323, 60899, 63265, 64435, 64971, 65232, 65351, 65416, 65447, 65466,
               65476, 65482, 65485, 65488, 65490, 65491, 65492, 65493]
COUNTS_3970 = [0, 14824, 28224, 39348, 47855, 53994, 58171, 60926, 62682, 63786, 64463, 64878, 65126, 65276,
               65365, 65419, 65450, 65469, 65480, 65487, 65491, 65493]
FREQS_3970 = [14824, 13400, 11124, 8507, 6139, 4177, 2755, 1756, 1104, 677, 415, 248, 150, 89, 54, 31, 19, 11, 7,
              4, 2]
OLD_BLOCKS_PER_FRAME = 73728 * 4
FREQS_3990 = [19578, 16582, 12257, 7906, 4576, 2366, 1170, 536, 261, 119, 65, 31, 19, 10, 6, 3, 3, 2, 1, 1, 1]
FILTER_ORDERS = {1000: [], 2000: [16], 3000: [64], 4000: [32, 256], 5000: [16, 256, 1280]}
FILTER_BITS = {1000: [], 2000: [11], 3000: [11], 4000: [10, 13], 5000: [11, 13, 15]}
INITIAL_A = [360, 317, -109, 98]


def s32(v):
    v &= MASK32
    return v - (1 << 32) if v & 0x80000000 else v


def sign(v):
    # The inverse sign the stages adapt by.
    return 1 if v < 0 else (-1 if v > 0 else 0)


def cdiv2(v):
    # Division by 2 truncating towards zero.
    return -((-v) // 2) if v < 0 else v // 2


class RangeEncoder:
    def __init__(self):
        self.low = 0
        self.range = TOP
        self.buffer = 0  # the first byte out, which the decoder skips
        self.pending = 0
        self.out = bytearray()

    def _shift(self):
        if self.low < (0xFF << 23):
            self.out.append(self.buffer)
            self.out += b"\xff" * self.pending
            self.pending = 0
            self.buffer = (self.low >> 23) & 0xFF
        elif self.low & TOP:
            self.out.append((self.buffer + 1) & 0xFF)
            self.out += b"\x00" * self.pending
            self.pending = 0
            self.buffer = (self.low >> 23) & 0xFF
        else:
            self.pending += 1
        self.low = (self.low << 8) & (TOP - 1)

    def normalize(self):
        while self.range <= BOTTOM:
            self._shift()
            self.range = (self.range << 8) & MASK32

    def encode_shift(self, frequency, cumulative, shift):
        self.normalize()
        r = self.range >> shift
        self.low += r * cumulative
        self.range = r * frequency

    def encode_total(self, frequency, cumulative, total):
        self.normalize()
        r = self.range // total
        self.low += r * cumulative
        self.range = r * frequency

    def finish(self):
        # The value sent is `low` itself, followed by zeros the decoder may read past it.
        self.normalize()
        for _ in range(5):
            self._shift()
        self.out.append(self.buffer)
        self.out += b"\x00" * 8
        return bytes(self.out)


class Rice:
    def __init__(self):
        self.k = 10
        self.ksum = 16384

    def update(self, x):
        self.ksum += (x + 1) // 2 - ((self.ksum + 16) >> 5)
        if self.k > 0 and self.ksum < (1 << (self.k + 4)):
            self.k -= 1
        elif self.k < 24 and self.ksum >= (1 << (self.k + 5)):
            self.k += 1


def encode_symbol(rc, symbol, counts, freqs):
    if symbol >= 21:
        rc.encode_shift(1, symbol + 65472, 16)
    else:
        rc.encode_shift(freqs[symbol], counts[symbol], 16)


def encode_bits(rc, value, n):
    rc.encode_shift(1, value, n)


def encode_value(rc, rice, value, version=3990):
    x = 2 * value - 1 if value > 0 else -2 * value
    if version < 3990:
        k = rice.k - 1 if rice.k else 0
        overflow = x >> k
        if overflow >= 63:
            # The escape: the width sent in 5 bits, then the whole value in it.
            k = max(x.bit_length(), 1)
            if k > 31:
                raise SystemExit("ape_writer: residual too large for the shift coding")
            encode_symbol(rc, 63, COUNTS_3970, FREQS_3970)
            encode_bits(rc, k, 5)
            low = x
        else:
            encode_symbol(rc, overflow, COUNTS_3970, FREQS_3970)
            low = x & ((1 << k) - 1)
        if k > 16:
            encode_bits(rc, low & 0xFFFF, 16)
            encode_bits(rc, low >> 16, k - 16)
        else:
            encode_bits(rc, low, k)
        rice.update(x)
        return
    pivot = max(rice.ksum >> 5, 1)
    overflow, base = divmod(x, pivot)
    if overflow >= 63:
        rc.encode_shift(1, 65535, 16)
        rc.encode_shift(1, (overflow >> 16) & 0xFFFF, 16)
        rc.encode_shift(1, overflow & 0xFFFF, 16)
    else:
        encode_symbol(rc, overflow, COUNTS_3990, FREQS_3990)
    if pivot < 0x10000:
        rc.encode_total(1, base, pivot)
    else:
        # A pivot beyond 16 bits: the base's high part over the pivot's top 16 bits, then its low bits.
        high, bits = pivot, 0
        while high & ~0xFFFF:
            high >>= 1
            bits += 1
        rc.encode_total(1, base >> bits, high + 1)
        rc.encode_total(1, base & ((1 << bits) - 1), 1 << bits)
    rice.update(x)


class NnFilter:
    """One NN filter stage, run backwards: from its output sequence to its input."""

    def __init__(self, order, bits, version=3990):
        self.version = version
        self.order = order
        self.bits = bits
        self.coeffs = np.zeros(order, dtype=np.int64)
        # The last outputs (clipped) and the last adapt values, oldest first, are the window
        # [at, at + order) of longer buffers: each sample moves the window on by one, and a
        # window that reaches the end is copied back to the front (no copy per sample).
        room = order + 4096
        self.delays = np.zeros(room, dtype=np.int64)
        self.adapts = np.zeros(room, dtype=np.int64)
        self.at = 0
        self.avg = 0

    def inverse(self, outputs):
        o, b = self.order, self.bits
        delays, adapts = self.delays, self.adapts
        inputs = []
        for r in outputs:
            at = self.at
            total = s32(int(np.dot(self.coeffs, delays[at:at + o])))
            d = s32(r - (s32(total + (1 << (b - 1))) >> b))
            m = sign(d)
            if m:
                self.coeffs = ((self.coeffs + m * adapts[at:at + o] + 32768) & 0xFFFF) - 32768
            inputs.append(d)
            a = abs(r)
            if self.version < 3980:
                new = 0 if r == 0 else (4 if r < 0 else -4)
                ages = (4, 8)
            else:
                if a == 0:
                    new = 0
                else:
                    new = 8 << ((1 if a > self.avg * 3 else 0) + (1 if a > self.avg + self.avg // 3 else 0))
                    new = -new if r > 0 else new
                delta = a - self.avg
                self.avg += int(delta / 16)
                ages = (1, 2, 8)
            at += 1
            if at + o > len(delays):
                delays[:o - 1] = delays[at:at + o - 1]
                adapts[:o - 1] = adapts[at:at + o - 1]
                at = 0
            self.at = at
            last = at + o - 1
            delays[last] = max(-32768, min(32767, r))
            adapts[last] = new
            for age in ages:
                if age < o:
                    adapts[last - age] >>= 1
        return inputs


class Predictor:
    def __init__(self):
        self.buf = [0] * 50  # the window, buf[i] as the decoder sees it
        self.last_a = [0, 0]
        self.filter_a = [0, 0]
        self.filter_b = [0, 0]
        self.coeffs_a = [list(INITIAL_A), list(INITIAL_A)]
        self.coeffs_b = [[0] * 5, [0] * 5]

    def advance(self):
        self.buf = self.buf[1:] + [0]

    def _entry(self, i):
        while len(self.buf) <= i:
            self.buf.append(0)

    def stereo_inverse(self, i, target, d_a, d_b, a_a, a_b):
        self._entry(d_a)
        b = self.buf
        b[d_a] = self.last_a[i]
        b[a_a] = sign(b[d_a])
        b[d_a - 1] = s32(b[d_a] - b[d_a - 1])
        b[a_a - 1] = sign(b[d_a - 1])
        ca, cb = self.coeffs_a[i], self.coeffs_b[i]
        p_a = s32(b[d_a] * ca[0] + b[d_a - 1] * ca[1] + b[d_a - 2] * ca[2] + b[d_a - 3] * ca[3])
        b[d_b] = s32(self.filter_a[1 - i] - (s32(self.filter_b[i] * 31) >> 5))
        b[a_b] = sign(b[d_b])
        b[d_b - 1] = s32(b[d_b] - b[d_b - 1])
        b[a_b - 1] = sign(b[d_b - 1])
        self.filter_b[i] = self.filter_a[1 - i]
        p_b = s32(sum(b[d_b - j] * cb[j] for j in range(5)))
        last = s32(target - (s32(self.filter_a[i] * 31) >> 5))
        v = s32(last - (s32(p_a + (p_b >> 1)) >> 10))
        self.last_a[i] = last
        self.filter_a[i] = target
        m = sign(v)
        if m:
            for j in range(4):
                ca[j] += b[a_a - j] * m
            for j in range(5):
                cb[j] += b[a_b - j] * m
        return v

    def mono_inverse(self, target):
        self._entry(50)
        b = self.buf
        a = self.last_a[0]
        b[50] = a
        b[49] = s32(b[50] - b[49])
        ca = self.coeffs_a[0]
        p_a = s32(b[50] * ca[0] + b[49] * ca[1] + b[48] * ca[2] + b[47] * ca[3])
        current = s32(target - (s32(self.filter_a[0] * 31) >> 5))
        v = s32(current - (p_a >> 10))
        b[18] = sign(b[50])
        b[17] = sign(b[49])
        m = sign(v)
        if m:
            for j in range(4):
                ca[j] += b[18 - j] * m
        self.last_a[0] = current
        self.filter_a[0] = target
        self.advance()
        return v


def frame_pcm(blocks, bits):
    """The frame's samples as the file's PCM (unsigned 8-bit, signed 16- or 24-bit), which its CRC covers."""
    values = [v for s in blocks for v in s]
    if bits == 8:
        return bytes((v + 128) & 0xFF for v in values)
    if bits == 24:
        return b"".join(struct.pack("<i", v)[:3] for v in values)
    return struct.pack("<%dh" % len(values), *values)


def encode_frame(channels, level, blocks, flags, crc_fault=False, version=3990, bits=16):
    """One frame's bytes as stored: little-endian words of the big-endian stream."""
    rc = RangeEncoder()
    silent = flags & 3
    mono = channels == 1 or flags & 4
    if not silent:
        orders, fbits = FILTER_ORDERS[level], FILTER_BITS[level]
        p = Predictor()
        if mono:
            v = [p.mono_inverse(s[0]) for s in blocks]
            streams = [v]
        else:
            ys, xs = [], []
            for left, right in blocks:
                y = right - left
                x = left + cdiv2(y)
                ys.append(p.stereo_inverse(0, y, 50, 42, 18, 10))
                xs.append(p.stereo_inverse(1, x, 34, 26, 14, 5))
                p.advance()
            streams = [ys, xs]
        coded = []
        for stream in streams:
            for order, b in reversed(list(zip(orders, fbits))):
                stream = NnFilter(order, b, version).inverse(stream)
            coded.append(stream)
        ry, rx = Rice(), Rice()
        for k in range(len(blocks)):
            encode_value(rc, ry, coded[0][k], version)
            if len(coded) > 1:
                encode_value(rc, rx, coded[1][k], version)
    body = rc.finish()
    # The CRC-32 of the frame's PCM, in 31 bits (the top bit marks the frame flags).
    crc = (zlib.crc32(frame_pcm(blocks, bits)) >> 1) ^ (1 if crc_fault else 0)
    head = struct.pack(">I", crc | 0x80000000) + struct.pack(">I", flags) if flags else struct.pack(">I", crc)
    stream = head + body
    stream += b"\x00" * (-len(stream) % 4)
    return b"".join(stream[i:i + 4][::-1] for i in range(0, len(stream), 4))


def read_samples(raw, bits):
    if bits == 8:
        return [b - 128 for b in raw]
    if bits == 24:
        n = len(raw) // 3
        return [int.from_bytes(raw[3 * i:3 * i + 3], "little", signed=True) for i in range(n)]
    return list(struct.unpack("<%dh" % (len(raw) // 2), raw[: len(raw) // 2 * 2]))


def wav_header(channels, rate, bits, data_bytes):
    align = channels * bits // 8
    return (b"RIFF" + struct.pack("<I", 36 + data_bytes) + b"WAVEfmt " +
            struct.pack("<IHHIIHH", 16, 1, channels, rate, rate * align, align, bits) + b"data" +
            struct.pack("<I", data_bytes))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("source")
    ap.add_argument("out")
    ap.add_argument("--channels", type=int, required=True)
    ap.add_argument("--rate", type=int, required=True)
    ap.add_argument("--level", type=int, default=2000)
    ap.add_argument("--version", type=int, default=3990)
    ap.add_argument("--bits", type=int, default=16)
    ap.add_argument("--frame-blocks", type=int, default=73728)
    ap.add_argument("--silent-frames", default="")
    ap.add_argument("--pseudo-stereo-frames", default="")
    ap.add_argument("--bad-crc-frames", default="")
    ap.add_argument("--peak-level", action="store_true")
    ap.add_argument("--seek-elements", type=int, default=0)
    ap.add_argument("--wav-header", action="store_true")
    ap.add_argument("--stored-seek-entries", type=int, default=-1)
    args = ap.parse_args()
    if args.level not in FILTER_ORDERS or args.channels not in (1, 2):
        raise SystemExit("ape_writer: level 1000-5000, one or two channels")
    if not 3950 <= args.version <= 3990 or args.bits not in (8, 16, 24):
        raise SystemExit("ape_writer: versions 3950-3990, 8, 16 or 24 bits")
    old = args.version < 3980
    if not old and (args.peak_level or args.seek_elements or args.wav_header):
        raise SystemExit("ape_writer: --peak-level, --seek-elements and --wav-header are for versions below 3980")
    raw = open(args.source, "rb").read()
    samples = read_samples(raw, args.bits)
    ch = args.channels
    blocks = [tuple(samples[i:i + ch]) for i in range(0, len(samples) // ch * ch, ch)]
    per = OLD_BLOCKS_PER_FRAME if old else args.frame_blocks
    frames = [blocks[i:i + per] for i in range(0, len(blocks), per)] or [[]]
    silent = {int(v) for v in args.silent_frames.split(",") if v}
    pseudo = {int(v) for v in args.pseudo_stereo_frames.split(",") if v}
    bad_crc = {int(v) for v in args.bad_crc_frames.split(",") if v}
    coded = []
    for n, frame in enumerate(frames):
        flags = (3 if n in silent else 0) | (4 if n in pseudo else 0)
        if n in silent and any(any(s) for s in frame):
            raise SystemExit("ape_writer: frame %d is not silent" % n)
        if n in pseudo and any(s[0] != s[-1] for s in frame):
            raise SystemExit("ape_writer: frame %d is not the same on both channels" % n)
        coded.append(encode_frame(ch, args.level, frame, flags, n in bad_crc, args.version, args.bits))
    total = len(frames)
    entries = max(args.seek_elements, total)
    if args.seek_elements and args.seek_elements < total:
        raise SystemExit("ape_writer: --seek-elements below the frame count")
    if args.stored_seek_entries >= 0:
        if args.seek_elements or args.stored_seek_entries > total:
            raise SystemExit("ape_writer: --stored-seek-entries up to the frame count, without --seek-elements")
        entries = args.stored_seek_entries
    wav = wav_header(ch, args.rate, args.bits, len(blocks) * ch * args.bits // 8) if args.wav_header else b""
    if old:
        format_flags = {8: 0x1, 16: 0, 24: 0x8}[args.bits]
        short = args.stored_seek_entries >= 0
        format_flags |= (0x4 if args.peak_level else 0) | (0x10 if args.seek_elements or short else 0)
        format_flags |= 0 if wav else 0x20
        head = b"MAC " + struct.pack("<HHHHIIIII", args.version, args.level, format_flags, ch, args.rate, len(wav), 0,
                                     total, len(frames[-1]))
        if args.peak_level:
            head += struct.pack("<I", max((abs(v) for v in samples), default=0))
        if args.seek_elements or short:
            head += struct.pack("<I", entries)
        first = len(head) + len(wav) + 4 * entries
        tail = [head, wav]
    else:
        first = 52 + 24 + 4 * entries
        audio = sum(len(c) for c in coded)
        head = b"MAC " + struct.pack("<HHIIIIIII", args.version, 0, 52, 24, 4 * entries, 0, audio, 0, 0) + bytes(16)
        head += struct.pack("<HHIIIHHI", args.level, 32, per, len(frames[-1]), total, args.bits, ch, args.rate)
        tail = [head]
    offsets, at = [], first
    for c in coded:
        offsets.append(at)
        at += len(c)
    offsets = (offsets + [0] * (entries - total))[:entries]
    out = bytearray(b"".join(tail))
    out += b"".join(struct.pack("<I", o) for o in offsets)
    for c in coded:
        out += c
    open(args.out, "wb").write(bytes(out))


if __name__ == "__main__":
    sys.exit(main())
