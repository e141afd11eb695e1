#!/usr/bin/python3
"""A TCP server on 127.0.0.1 that writes one transport-stream file, sent in real time by
`ffmpeg -re` (looped), to the first client that connects. Prints its port, then serves until
the client goes, stdin closes or it is terminated.

  ts_stream_writer.py FFMPEG FILE plain        the bare stream, in 1316-byte writes
  ts_stream_writer.py FFMPEG FILE interleaved  each 1316 bytes as an RTSP interleaved frame on
                                               channel 0 holding an RTP packet (payload type
                                               33, sequence numbers from 1)
"""
import os
import signal
import socket
import struct
import subprocess
import sys
import threading

CHUNK = 7 * 188


def read_chunk(pipe):
    data = b""
    while len(data) < CHUNK:
        more = pipe.read(CHUNK - len(data))
        if not more:
            return None
        data += more
    return data


def main():
    ffmpeg, path, mode = sys.argv[1], sys.argv[2], sys.argv[3]
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", 0))
    server.listen(1)
    print(server.getsockname()[1], flush=True)
    sender = None

    def stop(*_):
        if sender and sender.poll() is None:
            sender.kill()
            sender.wait()
        os._exit(0)

    signal.signal(signal.SIGTERM, stop)
    threading.Thread(target=lambda: (sys.stdin.read(), stop()), daemon=True).start()
    client, _ = server.accept()
    sender = subprocess.Popen([ffmpeg, "-hide_banner", "-loglevel", "error", "-re", "-stream_loop", "-1",
                               "-i", path, "-map", "0", "-c", "copy", "-f", "mpegts", "pipe:1"],
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE)
    seq = 1
    try:
        while True:
            chunk = read_chunk(sender.stdout)
            if chunk is None:
                break
            if mode == "interleaved":
                rtp = struct.pack(">BBHII", 0x80, 33, seq & 0xFFFF, seq * 3600, 0x5151) + chunk
                chunk = b"$\x00" + struct.pack(">H", len(rtp)) + rtp
                seq += 1
            client.sendall(chunk)
    except OSError:
        pass
    stop()


if __name__ == "__main__":
    main()
