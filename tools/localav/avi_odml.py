#!/usr/bin/env python3
"""Rewrites a small AVI file (as ffmpeg writes it: "hdrl", one "movi" list, "idx1") into the
layouts the AVI player's tests need:

    avi_odml.py IN OUT odml [--segments 1|2] [--per N]
        OpenDML: an "indx" super index in each "strl", a "dmlh" header, and standard index
        chunks ("ix00", "ix01", one for every N chunks of the stream) inside the movi lists;
        with --segments 2 the second half of the chunks goes into a "RIFF AVIX" segment. No
        "idx1" (the layout a file over 1 GB gets).
        A file of one stream (audio only) gets the index of that stream alone.
    avi_odml.py IN OUT plain [--no-index-flag] [--silence N [--silence-size B]] [--empty-video K]
                             [--absolute] [--video-tag TAG --video-extra E]
        The same chunks with a new "idx1": without the main header's has-index flag, with N
        zero-filled audio chunks (of B bytes each, else of the first audio chunk's size) before
        the first audio chunk, with a zero-length "00dc" after video chunk K, with "idx1" offsets
        counted from the file's start, and with the video format's biCompression set to TAG and
        E bytes (0, 1, 2, ...) behind its 40-byte BITMAPINFOHEADER.
"""
import argparse
import struct
import sys


def chunks(data, start, end):
    at = start
    while at + 8 <= end:
        cid = data[at:at + 4]
        size = struct.unpack_from("<I", data, at + 4)[0]
        yield cid, at, size
        at += 8 + size + (size & 1)


class Avi:
    def __init__(self, data):
        if data[:4] != b"RIFF" or data[8:12] != b"AVI ":
            sys.exit("not an AVI file")
        self.hdrl = None
        self.chunks = []  # (id, payload, key)
        movi = None
        for cid, at, size in chunks(data, 12, len(data)):
            kind = data[at + 8:at + 12]
            if cid == b"LIST" and kind == b"hdrl":
                self.hdrl = data[at + 12:at + 8 + size]
            elif cid == b"LIST" and kind == b"movi":
                movi = (at + 8, at + 8 + size)
            elif cid == b"idx1":
                flags = [struct.unpack_from("<4sIII", data, at + 8 + 16 * i) for i in range(size // 16)]
        keys = {}
        for ckid, fl, off, ln in flags:
            keys.setdefault(ckid, []).append(bool(fl & 0x10))
        seen = {}
        for cid, at, size in chunks(data, movi[0] + 4, movi[1]):
            if cid == b"LIST":
                continue
            n = seen.get(cid, 0)
            seen[cid] = n + 1
            key = keys.get(cid, [True] * (n + 1))[n] if n < len(keys.get(cid, [])) else True
            self.chunks.append((cid, data[at + 8:at + 8 + size], key))

    def header_items(self):
        """The hdrl's chunks as (id, body) with the strl lists as (b"strl", [(id, body)...])."""
        out = []
        for cid, at, size in chunks(self.hdrl, 0, len(self.hdrl)):
            if cid == b"LIST" and self.hdrl[at + 8:at + 12] == b"strl":
                inner = [(i, self.hdrl[a + 8:a + 8 + s]) for i, a, s in chunks(self.hdrl, at + 12, at + 8 + size)]
                out.append((b"strl", inner))
            else:
                out.append((cid, self.hdrl[at + 8:at + 8 + size]))
        return out


def chunk(cid, body):
    return cid + struct.pack("<I", len(body)) + body + (b"\0" if len(body) & 1 else b"")


def lst(kind, body):
    return b"LIST" + struct.pack("<I", len(body) + 4) + kind + body


def hdrl_bytes(items, flag_off=False, extra_strl=None, odml_frames=None):
    body = b""
    stream = 0
    for cid, value in items:
        if cid == b"strl":
            inner = b"".join(chunk(i, b) for i, b in value)
            if extra_strl is not None:
                inner += extra_strl[stream]
            body += lst(b"strl", inner)
            stream += 1
        elif cid == b"avih":
            v = bytearray(value)
            if flag_off:
                struct.pack_into("<I", v, 12, struct.unpack_from("<I", v, 12)[0] & ~0x10)
            body += chunk(cid, bytes(v))
        else:
            body += chunk(cid, value)
    if odml_frames is not None:
        body += lst(b"odml", chunk(b"dmlh", struct.pack("<I", odml_frames) + b"\0" * 244))
    return lst(b"hdrl", body)


def video_format(item, tag, extra):
    """A video "strl" with its format's compression code and codec data replaced."""
    cid, value = item
    if cid != b"strl" or not any(i == b"strh" and b[:4] == b"vids" for i, b in value):
        return item
    out = []
    for i, b in value:
        if i == b"strf":
            bi = bytearray(b[:40])
            bi[16:20] = tag.encode("latin-1")[:4].ljust(4)
            struct.pack_into("<I", bi, 0, 40 + extra)
            b = bytes(bi) + bytes(n & 0xFF for n in range(extra))
        out.append((i, b))
    return (cid, out)


def plain(avi, args):
    items = avi.header_items()
    chunks_ = list(avi.chunks)
    if args.silence:
        first = next(i for i, c in enumerate(chunks_) if c[0].endswith(b"wb"))
        size = args.silence_size if args.silence_size is not None else len(chunks_[first][1])
        for _ in range(args.silence):
            chunks_.insert(first, (chunks_[first][0], b"\0" * size, True))
    if args.empty_video is not None:
        vids = [i for i, c in enumerate(chunks_) if c[0] == b"00dc"]
        chunks_.insert(vids[args.empty_video] + 1, (b"00dc", b"", False))
    if args.video_tag is not None:
        items = [video_format(item, args.video_tag, args.video_extra) for item in items]
    hdrl = hdrl_bytes(items, flag_off=args.no_index_flag)
    movi_code = 12 + len(hdrl) + 8
    body, idx = b"", b""
    for cid, payload, key in chunks_:
        pos = movi_code + 4 + len(body)
        off = pos if args.absolute else pos - movi_code
        idx += struct.pack("<4sIII", cid, 0x10 if key else 0, off, len(payload))
        body += chunk(cid, payload)
    riff = b"AVI " + hdrl + lst(b"movi", body) + chunk(b"idx1", idx)
    return b"RIFF" + struct.pack("<I", len(riff)) + riff


def odml(avi, args):
    items = avi.header_items()
    # The streams' chunk ids in stream order ("00dc", "01wb"; "00wb" for a file of audio only).
    ids = sorted({c[0] for c in avi.chunks if c[0][2:] in (b"dc", b"wb")})
    per = args.per
    streams = {cid: [i for i, c in enumerate(avi.chunks) if c[0] == cid] for cid in ids}
    groups = {cid: [streams[cid][i:i + per] for i in range(0, len(streams[cid]), per)] for cid in ids}
    nsuper = {cid: len(groups[cid]) for cid in ids}
    ix_of = {c: i for cid in ids for i, g in enumerate(groups[cid]) for c in g[-1:]}

    def indx(cid, entries):
        body = struct.pack("<HBBI4s", 4, 0, 0, nsuper[cid], cid) + b"\0" * 12
        for e in entries:
            body += struct.pack("<QII", *e)
        body += b"\0" * (16 * (nsuper[cid] - len(entries)))
        return chunk(b"indx", body)

    total = len(streams.get(b"00dc", []))
    split = len(avi.chunks) // 2 if args.segments == 2 else len(avi.chunks)

    def layout(supers):
        hdrl = hdrl_bytes(items, extra_strl=[indx(c, supers[c]) for c in ids], odml_frames=total)
        pos = 12 + len(hdrl) + 12  # first chunk inside the first movi list
        out = {c: [] for c in ids}
        segments = [[], []]
        positions = {}
        placed = []
        for n, (cid, payload, key) in enumerate(avi.chunks):
            if n == split:
                pos += 12 + 12  # "RIFF" size "AVIX" "LIST" size "movi"
            positions[n] = pos
            segments[0 if n < split else 1].append(chunk(cid, payload))
            pos += 8 + len(payload) + (len(payload) & 1)
            if n in ix_of and cid in ids:
                g = groups[cid][ix_of[n]]
                base = positions[g[0]]
                ents = b""
                for m in g:
                    size = len(avi.chunks[m][1]) | (0 if avi.chunks[m][2] else 0x80000000)
                    ents += struct.pack("<II", positions[m] + 8 - base, size)
                ixid = b"ix" + cid[:2]
                body = struct.pack("<HBBI4sQI", 2, 0, 1, len(g), cid, base, 0) + ents
                ix = chunk(ixid, body)
                out[cid].append((pos, len(ix), len(g)))
                segments[0 if n < split else 1].append(ix)
                pos += len(ix)
        return hdrl, segments, out

    zero = {c: [] for c in ids}
    _, _, supers = layout(zero)
    hdrl, segments, again = layout(supers)
    assert again == supers
    first = b"AVI " + hdrl + lst(b"movi", b"".join(segments[0]))
    out = b"RIFF" + struct.pack("<I", len(first)) + first
    if segments[1]:
        second = b"AVIX" + lst(b"movi", b"".join(segments[1]))
        out += b"RIFF" + struct.pack("<I", len(second)) + second
    return out


def main():
    p = argparse.ArgumentParser()
    p.add_argument("input")
    p.add_argument("output")
    p.add_argument("mode", choices=["odml", "plain"])
    p.add_argument("--segments", type=int, default=1)
    p.add_argument("--per", type=int, default=20)
    p.add_argument("--no-index-flag", action="store_true")
    p.add_argument("--silence", type=int, default=0)
    p.add_argument("--empty-video", type=int)
    p.add_argument("--absolute", action="store_true")
    p.add_argument("--silence-size", type=int)
    p.add_argument("--video-tag")
    p.add_argument("--video-extra", type=int, default=0)
    args = p.parse_args()
    with open(args.input, "rb") as f:
        avi = Avi(f.read())
    data = odml(avi, args) if args.mode == "odml" else plain(avi, args)
    with open(args.output, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
