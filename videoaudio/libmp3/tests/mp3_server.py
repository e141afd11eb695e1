#!/usr/bin/env python3
"""Loopback HTTP server of the MP3 module tests.

Usage: mp3_server.py ROOT. Prints its port on the first line of standard output, then serves
until killed:
  /files/NAME            the file ROOT/NAME whole
  /slow/NAME?chunk=N&ms=T  the file in chunks of N bytes, T milliseconds apart
  /drop/NAME             announces the whole file, sends half of it and drops the connection
  /status/CODE           an answer with that status and a short body
  /empty                 200 with an empty body
  /moved?to=LOCATION     302 to LOCATION (any scheme)
Every request path is appended to ROOT/requests.log.
"""
import os
import sys
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlparse

ROOT = sys.argv[1]


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        pass

    def file(self, name):
        path = os.path.join(ROOT, os.path.basename(name))
        if not os.path.isfile(path):
            return None
        with open(path, "rb") as f:
            return f.read()

    def head(self, code, length, kind="audio/mpeg"):
        self.send_response(code)
        self.send_header("Content-Type", kind)
        self.send_header("Cache-Control", "no-store")
        self.send_header("Content-Length", str(length))
        self.end_headers()

    def do_GET(self):
        url = urlparse(self.path)
        query = parse_qs(url.query)
        with open(os.path.join(ROOT, "requests.log"), "a") as log:
            log.write(self.path + "\n")
        parts = url.path.split("/", 2)
        kind = parts[1] if len(parts) > 1 else ""
        name = parts[2] if len(parts) > 2 else ""
        if kind == "status":
            body = b"status " + name.encode()
            self.head(int(name), len(body))
            self.wfile.write(body)
            return
        if kind == "moved":
            self.send_response(302)
            self.send_header("Location", query["to"][0])
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if kind == "empty":
            self.head(200, 0)
            return
        data = self.file(name)
        if data is None:
            self.head(404, 9)
            self.wfile.write(b"not found")
            return
        self.head(200, len(data), "text/html" if name.endswith(".htm") else "audio/mpeg")
        if kind == "files":
            self.wfile.write(data)
        elif kind == "slow":
            chunk = int(query.get("chunk", ["65536"])[0])
            pause = int(query.get("ms", ["100"])[0]) / 1000.0
            for at in range(0, len(data), chunk):
                self.wfile.write(data[at:at + chunk])
                self.wfile.flush()
                time.sleep(pause)
        elif kind == "drop":
            self.wfile.write(data[: len(data) // 2])
            self.wfile.flush()
            self.close_connection = True
            self.connection.shutdown(2)


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
print(server.server_address[1], flush=True)
server.serve_forever()
