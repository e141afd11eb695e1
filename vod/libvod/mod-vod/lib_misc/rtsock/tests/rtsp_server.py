#!/usr/bin/env python3
"""An RTSP server on 127.0.0.1 that serves one transport-stream file as MP2T over RTP at
rtsp://127.0.0.1:PORT/ts (each client its own pipeline from the file's start). Prints the
port, then serves until stdin closes.

With --client PORT OUT it is instead a plain RTSP client of such a server: SETUP with
RTP/AVP/TCP interleaved, PLAY, and the transport-stream bytes of every channel-0 frame (the
RTP payloads, in order) written to OUT until the server ends the stream or goes quiet for 3 s."""
import socket
import sys
import threading


def serve(path):
    import gi
    gi.require_version("Gst", "1.0")
    gi.require_version("GstRtsp", "1.0")
    gi.require_version("GstRtspServer", "1.0")
    from gi.repository import GLib, Gst, GstRtsp, GstRtspServer

    Gst.init(None)
    server = GstRtspServer.RTSPServer()
    server.set_address("127.0.0.1")
    server.set_service("0")
    factory = GstRtspServer.RTSPMediaFactory()
    factory.set_launch(f"( filesrc location={path} ! tsparse set-timestamps=true ! rtpmp2tpay name=pay0 pt=33 )")
    factory.set_protocols(GstRtsp.RTSPLowerTrans.TCP)
    server.get_mount_points().add_factory("/ts", factory)
    server.attach(None)
    print(server.get_bound_port(), flush=True)
    loop = GLib.MainLoop()
    threading.Thread(target=lambda: (sys.stdin.read(), loop.quit()), daemon=True).start()
    loop.run()


def read_reply(sock, buf):
    while b"\r\n\r\n" not in buf:
        more = sock.recv(4096)
        if not more:
            raise EOFError
        buf += more
    head, _, rest = buf.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n"):
        if line.lower().startswith(b"content-length:"):
            length = int(line.split(b":")[1])
    while len(rest) < length:
        rest += sock.recv(4096)
    return head.decode(), rest[length:]


def client(port, out_path):
    url = f"rtsp://127.0.0.1:{port}/ts"
    sock = socket.create_connection(("127.0.0.1", port))
    sock.sendall(f"SETUP {url}/stream=0 RTSP/1.0\r\nCSeq: 1\r\n"
                 "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n\r\n".encode())
    head, buf = read_reply(sock, b"")
    session = [l.split(":", 1)[1].strip().split(";")[0] for l in head.split("\r\n") if l.lower().startswith("session:")][0]
    sock.sendall(f"PLAY {url} RTSP/1.0\r\nCSeq: 2\r\nSession: {session}\r\n\r\n".encode())
    sock.settimeout(3)
    data = bytearray()
    try:
        while True:
            while len(buf) < 4 or (buf[0:1] == b"$" and len(buf) < 4 + int.from_bytes(buf[2:4], "big")):
                more = sock.recv(65536)
                if not more:
                    raise EOFError
                buf += more
            if buf[0:1] != b"$":
                _, buf = read_reply(sock, buf)
                continue
            n = int.from_bytes(buf[2:4], "big")
            if buf[1] == 0:
                data += buf[4 + 12:4 + n]
            buf = buf[4 + n:]
    except (socket.timeout, EOFError):
        pass
    with open(out_path, "wb") as out:
        out.write(data)


if __name__ == "__main__":
    if sys.argv[1] == "--client":
        client(int(sys.argv[2]), sys.argv[3])
    else:
        serve(sys.argv[1])
