#!/usr/bin/env python3
"""Rewrites an H.264 Annex B stream for the I-frame tests of the H.264 TS player.

    h264_slice_rewrite.py IN.h264 OUT.h264 P_PICTURE

Pictures are counted from 0 in stream order. In picture P_PICTURE (a P picture of several
slices) the second slice's slice_type becomes 7 (I); its first slice stays P. Nothing else
changes (the picture no longer decodes; only its slice types matter).
"""
import sys


def nal_units(data):
    """(start of the start code, start of the NAL header, end) of each NAL unit."""
    starts = []
    at = data.find(b"\x00\x00\x01")
    while at >= 0:
        code = at - 1 if at > 0 and data[at - 1] == 0 else at
        starts.append((code, at + 3))
        at = data.find(b"\x00\x00\x01", at + 3)
    for i, (code, header) in enumerate(starts):
        end = starts[i + 1][0] if i + 1 < len(starts) else len(data)
        yield code, header, end


def unescape(raw):
    out, zeros = bytearray(), 0
    for b in raw:
        if zeros >= 2 and b == 3:
            zeros = 0
            continue
        zeros = zeros + 1 if b == 0 else 0
        out.append(b)
    return out


def escape(rbsp):
    out, zeros = bytearray(), 0
    for b in rbsp:
        if zeros >= 2 and b <= 3:
            out.append(3)
            zeros = 0
        out.append(b)
        zeros = zeros + 1 if b == 0 else 0
    return bytes(out)


class Bits:
    def __init__(self, data):
        self.bits = "".join(format(b, "08b") for b in data)
        self.at = 0

    def ue(self):
        zeros = 0
        while self.bits[self.at] == "0":
            zeros += 1
            self.at += 1
        value = int(self.bits[self.at:self.at + zeros + 1], 2) - 1
        self.at += zeros + 1
        return value


def ue_bits(value):
    code = format(value + 1, "b")
    return "0" * (len(code) - 1) + code


def retype_slice(nal, new_type):
    rbsp = unescape(nal[1:])
    bits = Bits(rbsp)
    first_mb = bits.ue()
    bits.ue()
    rest = bits.bits[bits.at:]
    # The RBSP ends with a stop bit and zero bits to a byte: moving the tail keeps them at the end.
    stop = rest.rstrip("0")
    body = ue_bits(first_mb) + ue_bits(new_type) + stop
    body += "0" * (-len(body) % 8)
    out = bytes(int(body[i:i + 8], 2) for i in range(0, len(body), 8))
    return nal[:1] + escape(out)


def main():
    if len(sys.argv) != 4:
        raise SystemExit(__doc__)
    data = open(sys.argv[1], "rb").read()
    p_picture = int(sys.argv[3])
    out = bytearray()
    picture, slice_in_picture = -1, 0
    for code, header, end in nal_units(data):
        kind = data[header] & 0x1F
        nal = data[header:end]
        if kind in (1, 5):
            # A slice with first_mb_in_slice 0 begins a picture.
            if Bits(unescape(nal[1:4 + 8])).ue() == 0:
                picture += 1
                slice_in_picture = 0
            else:
                slice_in_picture += 1
            if picture == p_picture and slice_in_picture == 1:
                nal = retype_slice(nal, 7)
        out += data[code:header] + nal
    open(sys.argv[2], "wb").write(out)


if __name__ == "__main__":
    main()
