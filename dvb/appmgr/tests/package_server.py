#!/usr/bin/env python3
"""Loopback HTTP server of the application manager's package tests.

Prints its port on the first line of standard output, then serves until killed. GET /www/NAME
answers the file www/NAME of the working directory; /short/NAME announces the whole file and
sends half of it; /stall/NAME announces it and sends nothing more; anything else is 404. Every
request line is appended to the log file named by --log.
"""
import argparse
import os
import sys
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        if self.server.log_path:
            with open(self.server.log_path, "a") as log:
                log.write(self.requestline + "\n")
        kind, _, name = self.path.lstrip("/").partition("/")
        path = os.path.join("www", os.path.basename(name.split("?")[0]))
        if kind not in ("www", "short", "stall") or not os.path.isfile(path):
            body = b"not found"
            self.send_response(404)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        with open(path, "rb") as fh:
            data = fh.read()
        self.send_response(200)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if kind == "www":
            self.wfile.write(data)
        elif kind == "short":
            self.wfile.write(data[: len(data) // 2])
            self.wfile.flush()
            self.close_connection = True
        else:
            self.wfile.flush()
            time.sleep(3600)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--log", default="")
    args = parser.parse_args()
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.log_path = args.log
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
