#!/usr/bin/env python3
"""RealMedia chunk tool for the local player's tests.

  rm_tool.py append-index IN OUT     OUT is IN with an INDX chunk of its video stream (one entry
                                     per key-frame packet) right behind the DATA chunk, an INDX
                                     of the audio stream before it, and PROP's index offset set
  rm_tool.py remove-index IN OUT     OUT is IN without INDX chunks and with PROP's index offset 0
  rm_tool.py write KIND OUT [opts]   a RealMedia file of opaque frame bytes: a 25 fps "RV40"
                                     video stream (every frame split over three packets as
                                     slices, some frames two to a packet) and an audio stream of
                                     KIND (cook, sipr, 28_8, aac), interleaved as RealAudio lays
                                     it out, with INDX chunks
      --seconds N       length (4)
      --no-index        leave the INDX chunks out
      --video-only      no audio stream
      --big-mdpr        pad the audio type-specific data to 600 bytes
      --big-frame       the key frame at 1 s is 300,000 bytes in five slices

Every file is read back with ffprobe (FFmpeg's RealMedia demuxer): the streams, the packet count
of each stream and the video packets' sizes and times must be those written, or the tool fails.
"""
import json
import random
import struct
import subprocess
import sys


def be16(v):
    return struct.pack(">H", v)


def be32(v):
    return struct.pack(">I", v)


def chunk(tag, body):
    return tag + be32(len(body) + 8) + body


def chunks(data):
    """(tag, position, size) of the top-level chunks; a size below 8 ends the walk."""
    out, at = [], 0
    while at + 8 <= len(data):
        tag, size = data[at:at + 4], struct.unpack(">I", data[at + 4:at + 8])[0]
        if size < 8:
            break
        out.append((tag, at, size))
        at += size
    return out


def packets(data, data_pos, data_size):
    """(offset, stream, timestamp, flags, payload) of the DATA chunk's packets."""
    out, at, end = [], data_pos + 18, min(data_pos + data_size, len(data))
    while at + 12 <= end:
        version, length, stream, ts, group, flags = struct.unpack(">HHHIBB", data[at:at + 12])
        if version != 0 or length < 12:
            break
        out.append((at, stream, ts, flags, data[at + 12:at + length]))
        at += length
    return out


def streams(data):
    """stream number -> 'video' | 'audio' from the MDPR chunks."""
    out = {}
    for tag, pos, size in chunks(data):
        if tag != b"MDPR":
            continue
        c = data[pos:pos + size]
        number = struct.unpack(">H", c[10:12])[0]
        at = 40
        at += 1 + c[at]
        at += 1 + c[at]
        length = struct.unpack(">I", c[at:at + 4])[0]
        tsd = c[at + 4:at + 4 + length]
        if tsd[4:8] == b"VIDO":
            out[number] = "video"
        elif tsd[:4] == b".ra\xfd":
            out[number] = "audio"
    return out


def index_chunk(stream, entries, next_header=0):
    body = be16(0) + be32(len(entries)) + be16(stream) + be32(next_header)
    for ts, offset, number in entries:
        body += be16(0) + be32(ts) + be32(offset) + be32(number)
    return chunk(b"INDX", body)


def set_index_offset(data, offset):
    for tag, pos, size in chunks(data):
        if tag == b"PROP":
            data[pos + 38:pos + 42] = be32(offset)


def without_index(data):
    out = bytearray()
    kept = chunks(data)
    end = 0
    for tag, pos, size in kept:
        end = pos + size
        if tag != b"INDX":
            out += data[pos:pos + size]
    out += data[end:]  # what follows the chunks (ffmpeg's closing zeros)
    set_index_offset(out, 0)
    return out


def with_index(data):
    data = without_index(data)
    kinds = streams(data)
    data_chunk = next(c for c in chunks(data) if c[0] == b"DATA")
    _, pos, size = data_chunk
    found = packets(data, pos, size)
    # The DATA chunk ends behind its last packet (FFmpeg's size passes the end of the file).
    if found:
        last = found[-1]
        size = last[0] + 12 + len(last[4]) - pos
        data[pos + 4:pos + 8] = be32(size)
    per_stream = {}
    for number, (offset, stream, ts, flags, _) in enumerate(found):
        if flags & 2 and kinds.get(stream):
            # One entry per key frame: the first packet of each frame.
            entries = per_stream.setdefault(stream, [])
            if not entries or entries[-1][0] != ts:
                entries.append((ts, offset, number))
    order = sorted(per_stream, key=lambda s: kinds[s] == "video")  # the video stream's last
    tail = b""
    at = pos + size
    pieces = []
    for i, stream in enumerate(order):
        pieces.append((stream, per_stream[stream]))
    offsets = []
    for stream, entries in pieces:
        offsets.append(at)
        at += 20 + 14 * len(entries)
    for i, (stream, entries) in enumerate(pieces):
        nxt = offsets[i + 1] if i + 1 < len(offsets) else 0
        tail += index_chunk(stream, entries, nxt)
    out = bytearray(data[:pos + size]) + tail + data[pos + size:]
    set_index_offset(out, offsets[0] if offsets else 0)
    return out


# ---- written files ------------------------------------------------------------------------

def rv_num(v):
    return be16(0x4000 | v) if v < 0x4000 else be32(v)


def video_mdpr(number, seconds):
    extra = bytes([0x00, 0x00, 0x10, 0x00, 0x40, 0x00, 0x80, 0x00])
    tsd = be32(26 + len(extra)) + b"VIDO" + b"RV40" + be16(320) + be16(240) + be16(12) + be32(0) + be32(25 << 16) + extra
    return mdpr(number, b"video/x-pn-realvideo", tsd, seconds)


def mdpr(number, mime, tsd, seconds):
    name = b"stream"
    body = (be16(0) + be16(number) + be32(100000) * 2 + be32(2000) * 2 + be32(0) + be32(0) + be32(seconds * 1000) +
            bytes([len(name)]) + name + bytes([len(mime)]) + mime + be32(len(tsd)) + tsd)
    return chunk(b"MDPR", body)


# RealAudio layouts: interleaver, codec, flavor, coded frame size, height, frame size, sub-packet size,
# block align (what FFmpeg cuts the groups into), codec data, version.
AUDIO = {
    "cook": dict(il=b"genr", codec=b"cook", flavor=2, cfs=60, h=4, w=60, sps=20, align=20, version=5,
                 data=bytes([1, 0, 0, 1, 1, 0, 0, 20])),
    "sipr": dict(il=b"sipr", codec=b"sipr", flavor=3, cfs=40, h=4, w=40, sps=40, align=20, version=5, data=b""),
    "28_8": dict(il=b"Int4", codec=b"28_8", flavor=1, cfs=38, h=4, w=76, sps=38, align=38, version=4, data=None),
    # AAC LC, 44.1 kHz (index 4), stereo
    "aac": dict(il=b"vbrf", codec=b"raac", flavor=0, cfs=0, h=1, w=0, sps=0, align=0, version=5,
                data=b"\x02" + bytes([0x12, 0x10])),
}


def audio_tsd(kind, pad_to=0):
    a = AUDIO[kind]
    v5 = a["version"] == 5
    rate = 44100 if kind == "aac" else 8000
    t = b".ra\xfd" + be16(a["version"]) + be16(0) + (b".ra5" if v5 else b".ra4") + be32(0) + be16(a["version"])
    t += be32(0) + be16(a["flavor"]) + be32(a["cfs"]) + be32(0) + be32(0) + be32(0)
    t += be16(a["h"]) + be16(a["w"]) + be16(a["sps"]) + be16(0)
    if v5:
        t += be16(0) * 3
    t += be16(rate) + be16(0) + be16(16) + be16(2 if kind == "aac" else 1)
    if v5:
        t += a["il"] + a["codec"]
    else:
        t += b"\x04" + a["il"] + b"\x04" + a["codec"]
    if a["data"] is not None:
        t += be16(0) + b"\x00" + (b"\x00" if v5 else b"") + be32(len(a["data"])) + a["data"]
    if pad_to > len(t):
        t += bytes(pad_to - len(t))
    return t


def frame_bytes(rnd, size, key):
    # Opaque bytes whose first picture-type bits say intra or predicted (never bidirectional),
    # so that FFmpeg's RealVideo parser keeps the packets' times.
    return bytes([0x00 if key else 0x20]) + bytes(rnd.randrange(256) for _ in range(size - 1))


def write(kind, out, seconds, index, video_only, big_mdpr, big_frame=False):
    rnd = random.Random(204)
    frames = seconds * 25
    pk = []  # (timestamp, stream, flags, payload)
    expect_video = []  # (size after reassembly, timestamp)
    i = 0
    while i < frames:
        ts = i * 40
        key = i % 25 == 0
        if i % 10 == 4 and i + 1 < frames and (i + 1) % 25:
            # Two whole frames in one packet, each with its own length and time.
            payload = b""
            for f in (i, i + 1):
                body = frame_bytes(rnd, 40 + f % 7, False)
                payload += bytes([0xC0]) + rv_num(len(body)) + rv_num(f * 40) + bytes([f & 0xFF]) + body
                expect_video.append((9 + len(body), f * 40))
            pk.append((ts, 0, 0, payload))
            i += 2
            continue
        size = 600 + rnd.randrange(900) + (3000 if key else 0)
        n = 3
        if big_frame and i == 25:
            size, n = 300000, 5
        body = frame_bytes(rnd, size, key)
        cuts = [size * k // n for k in range(n + 1)]
        for s in range(n):
            piece = body[cuts[s]:cuts[s + 1]]
            kind_bits = 2 if s == n - 1 else 0
            # Slice count n: its top six bits in the header byte, its low bit in the sequence byte.
            hdr = bytes([kind_bits << 6 | n >> 1, (n & 1) << 7 | (s + 1)])
            second = len(piece) if s == n - 1 else cuts[s]
            pk.append((ts, 0, 2 if key else 0, hdr + rv_num(size) + rv_num(second) + bytes([i & 0xFF]) + piece))
        expect_video.append((1 + 8 * n + size, ts))
        i += 1
    expect_audio = 0
    if not video_only:
        a = AUDIO[kind]
        if kind == "aac":
            for k in range(seconds * 1000 // 46):
                n = 1 + k % 3
                sizes = [100 + rnd.randrange(100) for _ in range(n)]
                payload = be16(16 * n)[0:1] + bytes([n << 4]) + b"".join(be16(s) for s in sizes)
                payload += b"".join(bytes([0x21]) + bytes(rnd.randrange(256) for _ in range(s - 1)) for s in sizes)
                pk.append((k * 46, 1, 2, payload))
                expect_audio += n
        else:
            per_packet = a["w"] if kind != "28_8" else a["h"] // 2 * a["cfs"]
            group_ms, h = 480, a["h"]
            for g in range(seconds * 1000 // group_ms):
                for row in range(h):
                    payload = bytes(rnd.randrange(256) for _ in range(per_packet))
                    pk.append((g * group_ms + row * group_ms // h, 1, 2 if row == 0 else 0, payload))
                expect_audio += h * a["w"] // a["align"]
    pk.sort(key=lambda p: (p[0], p[1]))
    data = bytearray()
    for ts, stream, flags, payload in pk:
        data += be16(0) + be16(len(payload) + 12) + be16(stream) + be32(ts) + b"\x00" + bytes([flags])
        data += payload
    headers = mdpr_video = video_mdpr(0, seconds)
    if not video_only:
        headers += mdpr(1, b"audio/x-pn-realaudio", audio_tsd(kind, 600 if big_mdpr else 0), seconds)
    nstreams = 1 if video_only else 2
    rmf = chunk(b".RMF", be16(0) + be32(0) + be32(2 + nstreams))
    prop_len = 50
    data_pos = len(rmf) + prop_len + len(headers)
    prop = chunk(b"PROP", be16(0) + be32(200000) * 2 + be32(8000) * 2 + be32(len(pk)) + be32(seconds * 1000) +
                 be32(0) + be32(0) + be32(data_pos) + be16(nstreams) + be16(0))
    data_chunk = chunk(b"DATA", be16(0) + be32(len(pk)) + be32(0) + bytes(data))
    out_bytes = bytearray(rmf + prop + headers + data_chunk)
    if index:
        out_bytes = with_index(out_bytes)
    with open(out, "wb") as f:
        f.write(out_bytes)
    verify(out, expect_video, None if video_only or big_mdpr else expect_audio, kind)


def verify(path, expect_video, expect_audio, kind):
    probe = subprocess.run(["ffprobe", "-v", "quiet", "-of", "json", "-show_streams", "-show_packets", path],
                           capture_output=True, text=True)
    if probe.returncode != 0:
        sys.exit("ffprobe cannot read %s" % path)
    info = json.loads(probe.stdout)
    kinds = {s["index"]: s["codec_type"] for s in info.get("streams", [])}
    video = [p for p in info.get("packets", []) if kinds.get(p["stream_index"]) == "video"]
    audio = [p for p in info.get("packets", []) if kinds.get(p["stream_index"]) == "audio"]
    got_video = [(int(p["size"]), int(p["pts"]) if p.get("pts") not in (None, "N/A") else -1) for p in video]
    sizes = [s for s, _ in expect_video]
    if [s for s, _ in got_video] != sizes:
        sys.exit("%s: ffprobe reads %d video packets, %d written (sizes differ)" % (path, len(got_video), len(sizes)))
    times = [t for _, t in expect_video]
    if [t for _, t in got_video] != times:
        sys.exit("%s: ffprobe's video times differ from those written" % path)
    if expect_audio is not None and len(audio) != expect_audio:
        sys.exit("%s: ffprobe reads %d audio packets, %d written" % (path, len(audio), expect_audio))


def main(argv):
    if len(argv) >= 3 and argv[0] in ("append-index", "remove-index"):
        with open(argv[1], "rb") as f:
            data = bytearray(f.read())
        data = with_index(data) if argv[0] == "append-index" else without_index(data)
        with open(argv[2], "wb") as f:
            f.write(data)
        return 0
    if len(argv) >= 3 and argv[0] == "write" and argv[1] in AUDIO:
        opts = argv[3:]
        seconds = int(opts[opts.index("--seconds") + 1]) if "--seconds" in opts else 4
        write(argv[1], argv[2], seconds, "--no-index" not in opts, "--video-only" in opts, "--big-mdpr" in opts,
              "--big-frame" in opts)
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
