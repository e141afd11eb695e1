#!/usr/bin/env python3
"""Loopback HTTP server of the transport tests: one route per case.

Prints its port on the first line of standard output, then serves until killed. Every
request's line and header lines are appended to the log file named by --log (one request a
block, ended by an empty line), so tests can read what arrived in the server's own words.
"""
import argparse
import socket
import struct
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlparse

LOG_LOCK = threading.Lock()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "loopback"

    def log_message(self, fmt, *args):
        pass

    def record(self, body=b""):
        if not self.server.log_path:
            return
        with LOG_LOCK, open(self.server.log_path, "ab") as out:
            out.write(self.requestline.encode() + b"\n")
            for name, value in self.headers.raw_items():
                out.write(f"{name}: {value}\n".encode())
            if body:
                out.write(b"BODY " + body + b"\n")
            out.write(b"\n")

    def reply(self, code, body, headers=()):
        self.send_response(code)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        self.record(body)
        ctype = self.headers.get("Content-Type", "")
        self.reply(200, f"{ctype}|".encode() + body)

    def do_GET(self):
        self.record()
        url = urlparse(self.path)
        query = parse_qs(url.query)
        path = url.path
        if path == "/hello":
            self.reply(200, b"hello world", [("Content-Type", "text/plain")])
        elif path == "/redirect":
            self.reply(302, b"redirect body that must not be kept", [("Location", "/hello")])
        elif path == "/to-other":
            port = self.server.server_address[1]
            self.reply(302, b"moved", [("Location", f"http://other.test:{port}/hello")])
        elif path == "/loop":
            self.reply(302, b"again", [("Location", "/loop")])
        elif path == "/to":
            # A redirect to the Location given (any scheme), with the code given.
            code = int(query.get("code", ["302"])[0])
            self.reply(code, b"moved", [("Location", query["location"][0])])
        elif path.startswith("/chain/"):
            # n redirects before /hello.
            n = int(path.rsplit("/", 1)[1])
            self.reply(302, b"on", [("Location", f"/chain/{n - 1}" if n > 1 else "/hello")])
        elif path == "/endless":
            # A body without Content-Length that never ends.
            self.send_response(200)
            self.send_header("Connection", "close")
            self.end_headers()
            block = b"e" * 65536
            while True:
                self.wfile.write(block)
        elif path == "/paced":
            # rate bytes a second for the seconds given, announced whole.
            rate = int(query.get("rate", ["1048576"])[0])
            seconds = int(query.get("seconds", ["5"])[0])
            self.send_response(200)
            self.send_header("Content-Length", str(rate * seconds))
            self.end_headers()
            total = rate * seconds
            start = time.monotonic()
            for i in range(seconds * 10):
                delay = start + i / 10 - time.monotonic()
                if delay > 0:
                    time.sleep(delay)
                self.wfile.write(b"p" * (total * (i + 1) // (seconds * 10) - total * i // (seconds * 10)))
        elif path == "/drip":
            # Headers, then one byte a second for ever.
            self.send_response(200)
            self.send_header("Content-Length", "1000000")
            self.end_headers()
            while True:
                self.wfile.write(b"d")
                self.wfile.flush()
                time.sleep(1)
        elif path == "/length":
            # The Content-Length lines given, then a short body and the end of the connection.
            lines = "".join(f"Content-Length: {v}\r\n" for v in query.get("value", []))
            self.wfile.write(f"HTTP/1.1 200 OK\r\nConnection: close\r\n{lines}\r\n".encode() + b"x" * 64)
            self.wfile.flush()
            self.close_connection = True
        elif path.startswith("/status/"):
            code = int(path.rsplit("/", 1)[1])
            self.reply(code, f"status {code}".encode())
        elif path == "/headers":
            lines = "".join(f"{n}: {v}\r\n" for n, v in self.headers.raw_items())
            self.reply(200, lines.encode())
        elif path == "/setcookie":
            self.reply(200, b"cookie set", [("Set-Cookie", "boxsession=abc123; Path=/")])
        elif path == "/cookie":
            self.reply(200, self.headers.get("Cookie", "").encode())
        elif path == "/big":
            size = int(query.get("size", ["1000"])[0])
            self.send_response(200)
            self.send_header("Content-Length", str(size))
            self.end_headers()
            block = bytes(range(256)) * 256
            left = size
            while left > 0:
                n = min(left, len(block))
                self.wfile.write(block[:n])
                left -= n
        elif path == "/silent":
            # Accepts and says nothing until the test ends.
            time.sleep(600)
        elif path == "/stall":
            # One header line, then nothing.
            self.wfile.write(b"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n")
            self.wfile.flush()
            time.sleep(600)
        elif path == "/short":
            self.wfile.write(b"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + b"x" * 50)
            self.wfile.flush()
            self.close_connection = True
        elif path == "/garbage":
            self.wfile.write(b"\x00\x01garbage that is not HTTP\r\n\r\n")
            self.wfile.flush()
            self.close_connection = True
        elif path == "/reset":
            # Half a body, then a reset (RST) instead of an orderly close.
            size = int(query.get("size", ["1000000"])[0])
            self.wfile.write(f"HTTP/1.1 200 OK\r\nContent-Length: {size}\r\n\r\n".encode())
            self.wfile.write(b"r" * (size // 2))
            self.wfile.flush()
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            self.connection.close()
            self.close_connection = True
        else:
            self.reply(404, b"not found")


class Server(ThreadingHTTPServer):
    # Room for every connection a test opens at once: with the default queue of 5, a burst of
    # 16 connections overflows it and the client's dropped SYNs are sent again only after 1 s.
    request_queue_size = 128


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--log", default="")
    parser.add_argument("--tls", nargs=2, metavar=("CHAIN", "KEY"), help="serve https with this chain and key")
    args = parser.parse_args()
    server = Server(("127.0.0.1", 0), Handler)
    if args.tls:
        import ssl
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.tls[0], args.tls[1])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    server.daemon_threads = True
    server.log_path = args.log
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
