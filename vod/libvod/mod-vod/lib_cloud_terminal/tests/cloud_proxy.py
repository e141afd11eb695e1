#!/usr/bin/env python3
"""A stand-in for the box's cloud proxy: listens on 127.0.0.1 at the given port (0: any),
prints the port, and logs what it receives to the log file, one line per event:
  conn N          connection N accepted
  req N HEX       one request (its bytes up to and with the NUL) on connection N
  closed N        the peer closed connection N
Each request takes the next action of the command line (then "silent"):
  answer:HEX      send those bytes and keep the connection
  split:HEX:HEX   send the first part, wait 300 ms, send the second
  answerclose:HEX send those bytes and close
  close           close the connection without an answer
  silent          send nothing"""
import socket
import sys
import threading
import time

port, log_path, actions = int(sys.argv[1]), sys.argv[2], sys.argv[3:]
lock = threading.Lock()
state = {"next": 0, "conns": 0}
log = open(log_path, "a", buffering=1)


def note(line):
    with lock:
        log.write(line + "\n")


def take_action():
    with lock:
        i = state["next"]
        state["next"] += 1
    return actions[i] if i < len(actions) else "silent"


def serve(conn, n):
    pending = b""
    while True:
        try:
            data = conn.recv(65536)
        except OSError:
            data = b""
        if not data:
            note("closed %d" % n)
            conn.close()
            return
        pending += data
        while b"\0" in pending:
            request, pending = pending.split(b"\0", 1)
            note("req %d %s" % (n, (request + b"\0").hex()))
            action = take_action()
            kind, _, rest = action.partition(":")
            if kind == "answer":
                conn.sendall(bytes.fromhex(rest))
            elif kind == "split":
                first, _, second = rest.partition(":")
                conn.sendall(bytes.fromhex(first))
                time.sleep(0.3)
                conn.sendall(bytes.fromhex(second))
            elif kind in ("answerclose", "close"):
                if kind == "answerclose":
                    conn.sendall(bytes.fromhex(rest))
                conn.shutdown(socket.SHUT_RDWR)
                conn.close()
                note("hung up %d" % n)
                return


server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(("127.0.0.1", port))
server.listen(8)
print(server.getsockname()[1], flush=True)
while True:
    conn, _ = server.accept()
    with lock:
        state["conns"] += 1
        n = state["conns"]
    note("conn %d" % n)
    threading.Thread(target=serve, args=(conn, n), daemon=True).start()
