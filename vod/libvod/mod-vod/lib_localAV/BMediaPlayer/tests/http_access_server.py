#!/usr/bin/env python3
"""Loopback HTTP server of the HTTP access tests, written on plain sockets so that every
answer can be as broken as a case needs.

    http_access_server.py ROOT LOG

Prints its port and process id on the first line of standard output, then serves until killed or until
its parent (the test) has gone. Every
request's line and header lines are appended to LOG (one request a block, ended by an empty
line). Routes:

  /file/NAME        ROOT/NAME with Range support (206 and Content-Range). Query:
                    stall=N   stop sending after N body bytes of this answer (hold the socket)
                    cut=N     close the connection after N body bytes of this answer
                    extra=N   send N bytes more than Content-Length announces
                    cookie=V  answer with "Set-Cookie: V"
                    chunked=1 chunked transfer coding, chunks sized by pieces=A,B,C (cycled),
                              each written on its own after a short pause
                    one=1     header and body in one write
                    pace=MS   the body in pieces of 1,024 bytes, MS milliseconds apart
                    piece=N   with pace, pieces of N bytes
                    cable=1   with pace, the simulated LAN cable: while ROOT/cable-down exists the answer
                              stops sending mid-body for good (the connection is lost; it is held
                              until the client goes), and new requests wait until it is gone;
                              while ROOT/cable-refuse exists they are closed unanswered
  /status/CODE      that status with an empty body
  /raw?line=TEXT    TEXT as the status line
  /redirect/N?to=P  302 to /redirect/N-1 ... and from /redirect/0 to P (absolute URL)
  /loop/a, /loop/b  302 to each other
  /ftp              302 to an ftp:// URL
  /biglocation?len=N  302 with a Location of N bytes
  /bigheader?len=N  200 with a header line of N bytes
  /bigcookie?len=N  200 with a Set-Cookie of N bytes and a 16-byte body
  /close            closes the connection without an answer
  /silent           reads the request and never answers
  /nolength?size=N  200 without Content-Length: N bytes, then the connection closes
  /badchunk?line=L  chunked: one 5-byte chunk, then the size line L
"""
import os
import socket
import socketserver
import sys
import threading
import time
from urllib.parse import parse_qs, quote, unquote, urlparse

ROOT = sys.argv[1]
LOG = sys.argv[2]
LOG_LOCK = threading.Lock()


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        self.request.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.pending = b""
        try:
            while True:
                head = self.read_head()
                if head is None or not self.answer(head):
                    return
        except OSError:
            pass  # the client went away mid-answer

    def read_head(self):
        while b"\r\n\r\n" not in self.pending:
            try:
                data = self.request.recv(65536)
            except OSError:
                return None
            if not data:
                return None
            self.pending += data
        head, self.pending = self.pending.split(b"\r\n\r\n", 1)
        with LOG_LOCK, open(LOG, "ab") as out:
            out.write(head + b"\r\n\r\n")
        return head.decode("latin-1")

    def send(self, data):
        self.request.sendall(data)

    def headers(self, code, reason, fields):
        text = f"HTTP/1.1 {code} {reason}\r\n"
        for name, value in fields:
            text += f"{name}: {value}\r\n"
        return (text + "\r\n").encode("latin-1")

    def hold(self):
        # A stalled server: keep the connection open, sending nothing, until the client goes.
        self.request.settimeout(120)
        try:
            while self.request.recv(65536):
                pass
        except OSError:
            pass
        return False

    def answer(self, head):
        lines = head.split("\r\n")
        target = lines[0].split(" ")[1] if len(lines[0].split(" ")) > 1 else "/"
        fields = {}
        for line in lines[1:]:
            if ":" in line:
                name, value = line.split(":", 1)
                fields[name.strip().lower()] = value.strip()
        url = urlparse(target)
        query = {k: v[0] for k, v in parse_qs(url.query).items()}
        path = url.path
        host = fields.get("host", "127.0.0.1")
        if path.startswith("/file/"):
            return self.file(unquote(path[6:]), query, fields)
        if path.startswith("/status/"):
            self.send(self.headers(int(path[8:]), "Status", [("Content-Length", "0")]))
            return True
        if path == "/raw":
            self.send((query.get("line", "") + "\r\nContent-Length: 0\r\n\r\n").encode("latin-1"))
            return True
        if path.startswith("/redirect/"):
            n = int(path[10:])
            to = f"/redirect/{n - 1}?to={quote(query.get('to', '/'), safe='/')}" if n > 0 else query.get("to", "/")
            self.send(self.headers(302, "Found", [("Location", f"http://{host}{to}"), ("Content-Length", "0")]))
            return True
        if path in ("/loop/a", "/loop/b"):
            other = "/loop/b" if path == "/loop/a" else "/loop/a"
            self.send(self.headers(302, "Found", [("Location", f"http://{host}{other}"), ("Content-Length", "0")]))
            return True
        if path == "/ftp":
            self.send(self.headers(302, "Found", [("Location", "ftp://127.0.0.1/file"), ("Content-Length", "0")]))
            return True
        if path == "/biglocation":
            long_url = f"http://{host}/" + "a" * int(query.get("len", "5000"))
            self.send(self.headers(302, "Found", [("Location", long_url), ("Content-Length", "0")]))
            return True
        if path == "/bigheader":
            self.send(self.headers(200, "OK", [("X-Big", "b" * int(query.get("len", "70000"))), ("Content-Length", "4")]))
            self.send(b"body")
            return True
        if path == "/bigcookie":
            cookie = "c" * int(query.get("len", "10000"))
            self.send(self.headers(200, "OK", [("Set-Cookie", cookie), ("Content-Length", "16")]))
            self.send(b"0123456789abcdef")
            return True
        if path == "/close":
            return False
        if path == "/silent":
            return self.hold()
        if path == "/nolength":
            self.send(self.headers(200, "OK", []) + b"n" * int(query.get("size", "1000")))
            return False
        if path == "/badchunk":
            self.send(self.headers(200, "OK", [("Transfer-Encoding", "chunked")]))
            self.send(b"5\r\nhello\r\n")
            time.sleep(0.05)
            self.send(query.get("line", "FFFFFFFFFF").encode() + b"\r\n" + b"x" * 64)
            return self.hold()
        self.send(self.headers(404, "Not Found", [("Content-Length", "0")]))
        return True

    def cable_down(self, query):
        return "cable" in query and os.path.exists(os.path.join(ROOT, "cable-down"))

    def file(self, name, query, fields):
        # A refusing server closes a request at once; else a request sent while the cable is
        # out arrives once it is back in.
        if "cable" in query and os.path.exists(os.path.join(ROOT, "cable-refuse")):
            return False
        while self.cable_down(query):
            time.sleep(0.01)
        try:
            f = open(os.path.join(ROOT, name), "rb")
        except OSError:
            self.send(self.headers(404, "Not Found", [("Content-Length", "0")]))
            return True
        with f:
            size = os.fstat(f.fileno()).st_size
            start = 0
            code, reason = 200, "OK"
            extra = []
            rng = fields.get("range", "")
            if rng.startswith("bytes=") and rng.endswith("-"):
                start = int(rng[6:-1])
                if start > 0 or "norange" not in query:
                    code, reason = 206, "Partial Content"
                    extra.append(("Content-Range", f"bytes {start}-{size - 1}/{size}"))
            f.seek(start)
            if "cookie" in query:
                extra.append(("Set-Cookie", query["cookie"]))
            if query.get("chunked") == "1":
                return self.chunked(f.read(), code, reason, extra, query)
            head = self.headers(code, reason, extra + [("Content-Length", str(size - start))])
            stall = int(query["stall"]) if "stall" in query else None
            if "cut" in query:
                stall = int(query["cut"])
            left = size - start if stall is None else min(stall, size - start)
            if "pace" in query:
                self.send(head)
                while left > 0:
                    time.sleep(int(query["pace"]) / 1000.0)
                    if self.cable_down(query):
                        return self.hold()
                    block = f.read(min(left, int(query.get("piece", "1024"))))
                    if not block:
                        break
                    self.send(block)
                    left -= len(block)
                return True
            first = f.read(min(left, 1 << 20))
            left -= len(first)
            self.send(head + first if query.get("one") == "1" else head)
            if query.get("one") != "1":
                self.send(first)
            while left > 0:
                block = f.read(min(left, 1 << 20))
                if not block:
                    break
                self.send(block)
                left -= len(block)
        if "cut" in query:
            return False
        if stall is not None:
            return self.hold()
        if "extra" in query:
            self.send(b"\xee" * int(query["extra"]))
        return True

    def chunked(self, body, code, reason, extra, query):
        pieces = [int(p) for p in query.get("pieces", "4096").split(",")]
        self.send(self.headers(code, reason, extra + [("Transfer-Encoding", "chunked")]))
        at, i = 0, 0
        while at < len(body):
            piece = body[at:at + pieces[i % len(pieces)]]
            # Size line, data and CR LF each written on their own so they straddle receives.
            self.send(b"%x\r\n" % len(piece))
            time.sleep(0.002)
            self.send(piece)
            time.sleep(0.002)
            self.send(b"\r\n")
            at += len(piece)
            i += 1
        self.send(b"0\r\n\r\n")
        return True


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def watch_parent(parent):
    while os.getppid() == parent:
        time.sleep(0.2)
    os._exit(0)


def main():
    threading.Thread(target=watch_parent, args=(os.getppid(),), daemon=True).start()
    server = Server(("127.0.0.1", 0), Handler)
    print(server.server_address[1], os.getpid(), flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
