#!/usr/bin/env python3
"""Loopback live transport-stream server of the DirectTS tests.

    live_ts_server.py FFMPEG SENT [SKIP [DROP_AT DROP [INPUT RATE]]]

Runs FFMPEG in real time (-re) writing an MPEG-2 video and MP2 audio transport stream (a test
pattern and a 440 Hz tone) and serves it at /live.ts as an endless chunked body that starts
SKIP bytes (default 100) into the stream, so inside a packet. With DROP_AT and DROP the DROP
bytes after the first DROP_AT body bytes are never sent (a lost chunk). Every body byte sent
is appended to SENT. Prints its port on the first line of standard output; one client, then
the server ends (also when its parent has gone). With INPUT (a transport-stream file) and
RATE (its bytes a second), the file is sent in place of ffmpeg's stream, its first second at
once (the start-up burst of a live source) and the rest at RATE (DROP_AT -1: no lost chunk).
With DROP_AT -2 the DROP bytes are lost from the first chunk sent once the file SENT.lose
exists (the client says when); the body offset of the loss is then written to SENT.lost.
"""
import os
import socket
import subprocess
import sys
import threading
import time

FFMPEG, SENT = sys.argv[1], sys.argv[2]
SKIP = int(sys.argv[3]) if len(sys.argv) > 3 else 100
DROP_AT = int(sys.argv[4]) if len(sys.argv) > 4 else -1
DROP = int(sys.argv[5]) if len(sys.argv) > 5 else 0
INPUT = sys.argv[6] if len(sys.argv) > 7 else None
RATE = int(sys.argv[7]) if len(sys.argv) > 7 else 0


def paced(path, rate):
    """The file in chunks: one second's bytes at once, then at `rate` bytes a second."""
    start = time.monotonic()
    sent = 0
    with open(path, "rb") as f:
        while True:
            due = start + max(0.0, (sent - rate) / rate)
            now = time.monotonic()
            if due > now:
                time.sleep(due - now)
            data = f.read(8192)
            if not data:
                return
            sent += len(data)
            yield data


def encoded(ffmpeg):
    """The test pattern and tone as ffmpeg writes them in real time."""
    encoder = subprocess.Popen(
        [ffmpeg, "-loglevel", "error", "-re", "-f", "lavfi", "-i", "testsrc=size=352x288:rate=25", "-f", "lavfi",
         "-i", "sine=frequency=440:sample_rate=48000", "-t", "60", "-c:v", "mpeg2video", "-threads", "1", "-g", "12", "-b:v", "1M",
         "-c:a", "mp2", "-f", "mpegts", "-"], stdout=subprocess.PIPE)
    try:
        while True:
            data = encoder.stdout.read1(8192)
            if not data:
                return
            yield data
    finally:
        encoder.kill()
        encoder.wait()


def watch_parent(parent):
    while os.getppid() == parent:
        time.sleep(0.5)
    os._exit(0)


def main():
    threading.Thread(target=watch_parent, args=(os.getppid(),), daemon=True).start()
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    print(listener.getsockname()[1], flush=True)
    conn, _ = listener.accept()
    conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    head = b""
    while b"\r\n\r\n" not in head:
        part = conn.recv(4096)
        if not part:
            return
        head += part
    source = paced(INPUT, RATE) if INPUT else encoded(FFMPEG)
    conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: video/mp2t\r\nTransfer-Encoding: chunked\r\n\r\n")
    skipped = 0
    sent = 0
    drop_at = DROP_AT
    dropped = 0
    with open(SENT, "wb") as log:
        try:
            for data in source:
                if skipped < SKIP:
                    take = min(SKIP - skipped, len(data))
                    skipped += take
                    data = data[take:]
                if drop_at == -2 and os.path.exists(SENT + ".lose"):
                    drop_at = sent
                    with open(SENT + ".lost.part", "w") as told:
                        told.write("%d\n" % sent)
                    os.replace(SENT + ".lost.part", SENT + ".lost")
                if drop_at >= 0 and sent + len(data) > drop_at and dropped < DROP:
                    keep = max(0, drop_at - sent)
                    lose = min(DROP - dropped, len(data) - keep)
                    dropped += lose
                    data = data[:keep] + data[keep + lose:]
                if not data:
                    continue
                conn.sendall(b"%x\r\n" % len(data) + data + b"\r\n")
                log.write(data)
                log.flush()
                sent += len(data)
        except OSError:
            pass
    source.close()
    conn.close()


if __name__ == "__main__":
    main()
