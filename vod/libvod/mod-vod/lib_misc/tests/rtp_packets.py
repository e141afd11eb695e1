#!/usr/bin/env python3
"""Writes RTSP-interleaved RTP packets ('$', channel, 16-bit length, RTP header, payload) to a
file and prints one line per packet: sequence timestamp ssrc payload-type marker payload-length.
The sequence numbers start a few below 65535 so that they wrap."""
import struct
import sys

out_path, count, first_seq = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
with open(out_path, "wb") as out:
    for i in range(count):
        seq = (first_seq + i) & 0xFFFF
        timestamp = (0xFFFFF000 + i * 3600) & 0xFFFFFFFF
        ssrc = 0x1234ABCD
        payload_type = 33 if i % 3 else 96
        marker = 1 if i % 4 == 3 else 0
        payload = bytes((i + k) & 0xFF for k in range(100 + 37 * i))
        header = struct.pack(">BBHII", 0x80, (marker << 7) | payload_type, seq, timestamp, ssrc)
        body = header + payload
        out.write(struct.pack(">BBH", 0x24, 0, len(body)) + body)
        print(seq, timestamp, ssrc, payload_type, marker, len(payload))
