#!/usr/bin/env python3
"""Loopback HLS server of the list and segment download tests: an http.server subclass.

    hls_server.py ROOT LOG

Prints its port and process id on the first line, then serves until killed or until its
parent (the test) has gone. Every request's line and header lines are appended to LOG as
received (one request a block, ended by an empty line). Paths name files under ROOT; the
query changes the answer:

  (none)        200 with Content-Length; "Range: bytes=N-" gives 206 from byte N
  norange=1     the Range header is ignored: always 200 from the first byte
  chunked=1     chunked transfer coding in chunks of piece=N bytes (4096), then the zero-size
                chunk; the connection stays open
  nolength=1    200 without Content-Length or chunking, then silence on an open connection
  status=N      that status with an empty body, every time
  close=1       the connection is closed without an answer
  pace=MS       the body in pieces of piece=N bytes, MS milliseconds apart
  wait=MS       the answer (any of the above) starts MS milliseconds after the request
  cut=N         an answer from the first byte closes its connection after N bytes of the
                body (its header names the whole length); an answer to a Range is whole
  cookie=V      the answer carries "Set-Cookie: sid=" and V reversed (a value the URL does
                not hold)
"""
import http.server
import os
import socket
import sys
import threading
import time
from urllib.parse import parse_qs, unquote, urlparse

ROOT = sys.argv[1]
LOG = sys.argv[2]
LOG_LOCK = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def parse_request(self):
        ok = super().parse_request()
        block = self.requestline + "\r\n" + "".join(f"{k}: {v}\r\n" for k, v in self.headers.items())
        with LOG_LOCK, open(LOG, "ab") as out:
            out.write(block.encode("latin-1") + b"\r\n")
        return ok

    def hold(self):
        # Silence on an open connection until the client goes.
        self.wfile.flush()
        self.connection.settimeout(120)
        try:
            while self.connection.recv(65536):
                pass
        except OSError:
            pass
        self.close_connection = True

    def do_GET(self):
        url = urlparse(self.path)
        query = {k: v[0] for k, v in parse_qs(url.query).items()}
        if "wait" in query:
            time.sleep(int(query["wait"]) / 1000.0)
        if "close" in query:
            self.close_connection = True
            return
        if "status" in query:
            self.send_response(int(query["status"]))
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        try:
            with open(os.path.join(ROOT, unquote(url.path).lstrip("/")), "rb") as f:
                body = f.read()
        except OSError:
            self.send_error(404)
            return
        start = 0
        rng = self.headers.get("Range", "")
        if rng.startswith("bytes=") and rng.endswith("-") and "norange" not in query:
            start = min(int(rng[6:-1]), len(body))
        piece = int(query.get("piece", "4096"))
        if "chunked" in query:
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            for at in range(start, len(body), piece):
                part = body[at:at + piece]
                self.wfile.write(b"%x\r\n" % len(part) + part + b"\r\n")
                self.pace(query)
            self.wfile.write(b"0\r\n\r\n")
            self.wfile.flush()
            return
        if start > 0:
            self.send_response(206)
            self.send_header("Content-Range", f"bytes {start}-{len(body) - 1}/{len(body)}")
        else:
            self.send_response(200)
        if "cookie" in query:
            self.send_header("Set-Cookie", "sid=" + query["cookie"][::-1])
        if "nolength" not in query:
            self.send_header("Content-Length", str(len(body) - start))
        self.end_headers()
        if "pace" in query:
            for at in range(start, len(body), piece):
                self.wfile.write(body[at:at + piece])
                self.wfile.flush()
                self.pace(query)
        elif "cut" in query and start == 0:
            self.wfile.write(body[start:int(query["cut"])])
            self.wfile.flush()
            self.close_connection = True
        else:
            self.wfile.write(body[start:])
        if "nolength" in query:
            self.hold()

    def pace(self, query):
        if "pace" in query:
            self.wfile.flush()
            time.sleep(int(query["pace"]) / 1000.0)


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.handle_error = lambda request, address: None  # a client that left mid-answer
    print(server.server_address[1], os.getpid(), flush=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    # The server goes with the test that started it.
    parent = os.getppid()
    while os.getppid() == parent:
        time.sleep(0.2)


if __name__ == "__main__":
    main()
