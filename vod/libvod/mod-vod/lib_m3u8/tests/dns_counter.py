#!/usr/bin/env python3
"""A DNS responder on 127.0.0.1 that counts the questions it gets (python3-dnslib).

    dns_counter.py PORT name=address... log=PATH

Answers A questions for the names given, with a time to live of 0 so that no cache keeps
them; NXDOMAIN for others. Each question's name is appended to PATH, one a line. Prints the
port it listens on, then serves until killed or until its parent has gone."""
import os
import socket
import sys
import threading
import time

from dnslib import QTYPE, RCODE, RR, A, DNSRecord

names = {}
log = None
for item in sys.argv[2:]:
    key, value = item.split("=", 1)
    if key == "log":
        log = value
    else:
        names[key.lower()] = value

sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
sock.bind(("127.0.0.1", int(sys.argv[1])))
print(sock.getsockname()[1], flush=True)


def watch_parent(parent):
    while os.getppid() == parent:
        time.sleep(0.2)
    os._exit(0)


threading.Thread(target=watch_parent, args=(os.getppid(),), daemon=True).start()
while True:
    data, peer = sock.recvfrom(4096)
    try:
        request = DNSRecord.parse(data)
    except Exception:
        continue
    name = str(request.q.qname).rstrip(".").lower()
    if log:
        with open(log, "a") as out:
            out.write(name + "\n")
    reply = request.reply()
    if name in names and request.q.qtype == QTYPE.A:
        reply.add_answer(RR(request.q.qname, QTYPE.A, rdata=A(names[name]), ttl=0))
    else:
        reply.header.rcode = RCODE.NXDOMAIN
    sock.sendto(reply.pack(), peer)
