#!/usr/bin/env python3
"""Adds a DVB subtitle stream to a transport stream ffmpeg wrote (ffmpeg cannot encode DVB
subtitles from text).

    ts_pes_inject.py IN.ts OUT.ts [PID] [EVERY]

Each PMT of IN.ts gets one more entry: stream_type 0x06 on PID (default 0x1F0) with a
subtitling descriptor (tag 0x59, language "chi", DVB subtitles type 0x10). After every EVERY
packets (default 200) one packet on PID is put in: a private-stream-1 PES holding an empty
DVB subtitle segment (end of display set), stamped with the last video PTS seen.
`ffprobe -show_streams OUT.ts` then lists a dvb_subtitle stream with language chi.
"""
import sys


def crc32_mpeg(data):
    crc = 0xFFFFFFFF
    for byte in data:
        crc ^= byte << 24
        for _ in range(8):
            crc = ((crc << 1) ^ 0x04C11DB7) if crc & 0x80000000 else crc << 1
            crc &= 0xFFFFFFFF
    return crc


def pid_of(packet):
    return ((packet[1] & 0x1F) << 8) | packet[2]


def payload_start(packet):
    return 4 + (1 + packet[4] if (packet[3] & 0x30) == 0x30 else 0)


def pmt_pids(data):
    pids = set()
    for at in range(0, len(data) - 187, 188):
        p = data[at:at + 188]
        if p[0] == 0x47 and pid_of(p) == 0 and p[1] & 0x40:
            s = payload_start(p)
            s += 1 + p[s]
            length = ((p[s + 1] & 0x0F) << 8) | p[s + 2]
            for e in range(s + 8, s + 3 + length - 4, 4):
                if (p[e] << 8 | p[e + 1]) != 0:
                    pids.add(((p[e + 2] & 0x1F) << 8) | p[e + 3])
    return pids


def add_entry(packet, pid):
    p = bytearray(packet)
    s = payload_start(p)
    s += 1 + p[s]
    if p[s] != 0x02:
        return bytes(p)
    length = ((p[s + 1] & 0x0F) << 8) | p[s + 2]
    end = s + 3 + length - 4
    descriptor = bytes([0x59, 0x08]) + b"chi" + bytes([0x10, 0x00, 0x01, 0x00, 0x01])
    entry = bytes([0x06, 0xE0 | (pid >> 8), pid & 0xFF, 0xF0, len(descriptor)]) + descriptor
    if end + len(entry) + 4 > 188:
        raise SystemExit("the PMT does not fit one packet with the subtitle entry")
    body = bytes(p[s:end]) + entry
    length += len(entry)
    body = body[:1] + bytes([(body[1] & 0xF0) | (length >> 8), length & 0xFF]) + body[3:]
    section = body + crc32_mpeg(body).to_bytes(4, "big")
    p[s:s + len(section)] = section
    p[s + len(section):] = b"\xFF" * (188 - s - len(section))
    return bytes(p)


def video_pts(packet, video_pid):
    if pid_of(packet) != video_pid or not packet[1] & 0x40:
        return None
    s = payload_start(packet)
    if packet[s:s + 3] != b"\x00\x00\x01" or not packet[s + 7] & 0x80:
        return None
    return packet[s + 9:s + 14]


def subtitle_packet(pid, counter, pts):
    # PES of stream_id 0xBD: data_identifier 0x20, stream id 0, an end-of-display-set segment.
    data = bytes([0x20, 0x00, 0x0F, 0x80, 0x00, 0x01, 0x00, 0x00, 0xFF])
    header = bytes([0x00, 0x00, 0x01, 0xBD]) + (3 + 5 + len(data)).to_bytes(2, "big") + bytes([0x80, 0x80, 0x05])
    pes = header + bytes([(pts[0] & 0x0E) | 0x21]) + pts[1:5] + data
    packet = bytes([0x47, 0x40 | (pid >> 8), pid & 0xFF, 0x30 | (counter & 0x0F)])
    stuffing = 188 - 4 - 1 - len(pes)
    return packet + bytes([stuffing]) + (bytes([0x00]) + b"\xFF" * (stuffing - 1) if stuffing else b"") + pes


def main():
    if len(sys.argv) < 3:
        raise SystemExit(__doc__)
    data = open(sys.argv[1], "rb").read()
    pid = int(sys.argv[3], 0) if len(sys.argv) > 3 else 0x1F0
    every = int(sys.argv[4], 0) if len(sys.argv) > 4 else 200
    pmts = pmt_pids(data)
    video_pid = 0x100
    out = bytearray()
    counter = 0
    pts = bytes([0x21, 0x00, 0x01, 0x00, 0x01])
    for n, at in enumerate(range(0, len(data) - 187, 188)):
        packet = data[at:at + 188]
        if pid_of(packet) in pmts and packet[1] & 0x40:
            packet = add_entry(packet, pid)
        stamp = video_pts(packet, video_pid)
        if stamp:
            pts = stamp
        out += packet
        if n % every == every - 1:
            out += subtitle_packet(pid, counter, pts)
            counter += 1
    open(sys.argv[2], "wb").write(out)


if __name__ == "__main__":
    main()
