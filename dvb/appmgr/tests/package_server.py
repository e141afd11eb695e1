#!/usr/bin/env python3
"""Loopback HTTP server of the application manager's package tests: the transport tests'
server (its start, port line and request log) with three routes of its own.

GET /www/NAME answers the file www/NAME of the working directory; /short/NAME announces the
whole file and sends half of it; /stall/NAME announces it and sends nothing more. Every other
path goes to the transport tests' routes (an unknown one is 404).
"""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../network/transport/tests"))
import loopback_server  # noqa: E402


class PackageHandler(loopback_server.Handler):
    def do_GET(self):
        kind, _, name = self.path.lstrip("/").partition("/")
        path = os.path.join("www", os.path.basename(name.split("?")[0]))
        if kind not in ("www", "short", "stall") or not os.path.isfile(path):
            return super().do_GET()
        self.record()
        with open(path, "rb") as fh:
            data = fh.read()
        if kind == "www":
            return self.reply(200, data)
        self.send_response(200)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if kind == "short":
            self.wfile.write(data[: len(data) // 2])
            self.wfile.flush()
            self.close_connection = True
        else:
            self.wfile.flush()
            time.sleep(3600)


if __name__ == "__main__":
    loopback_server.Handler = PackageHandler
    sys.exit(loopback_server.main())
