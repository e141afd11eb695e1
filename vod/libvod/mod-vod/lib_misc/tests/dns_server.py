#!/usr/bin/env python3
"""A small DNS responder on 127.0.0.1 for the look-up tests: answers A questions for the names
given as name=address, NXDOMAIN for others; "silent.test" gets no answer, and for
"wrongid.test" an answer with another identifier comes before the right one; "selfptr.test"
gets an answer whose record name is a compression pointer to itself. A name given as
name=- gets no answer, and one given as name=>address a referral: the A record of another
name ("ns.referral") with that address and none for the question. PORT may be ADDRESS:PORT
to listen on another loopback address. Prints the port it listens on, then serves until
killed.
Usage: dns_server.py [ADDRESS:]PORT name=address..."""
import socket
import struct
import sys

bind, _, port = sys.argv[1].rpartition(":")
bind = bind or "127.0.0.1"
port = int(port)
names = {}
for item in sys.argv[2:]:
    name, address = item.split("=", 1)
    names[name.lower()] = address

sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
sock.bind((bind, port))
print(sock.getsockname()[1], flush=True)


def read_name(data, at):
    labels = []
    while data[at]:
        n = data[at]
        labels.append(data[at + 1:at + 1 + n].decode("ascii", "replace"))
        at += 1 + n
    return ".".join(labels), at + 1


def reply(ident, flags, question, answers, owner=b"\xc0\x0c"):
    header = struct.pack(">HHHHHH", ident, flags, 1, len(answers), 0, 0)
    body = b"".join(owner + struct.pack(">HHIH", 1, 1, 60, 4) + socket.inet_aton(a) for a in answers)
    return header + question + body


while True:
    data, peer = sock.recvfrom(512)
    if len(data) < 12:
        continue
    ident = struct.unpack(">H", data[:2])[0]
    name, end = read_name(data, 12)
    question = data[12:end + 4]
    key = name.lower()
    if key == "silent.test":
        continue
    if key == "wrongid.test":
        sock.sendto(reply(ident ^ 0xFFFF, 0x8180, question, ["10.9.9.9"]), peer)
        sock.sendto(reply(ident, 0x8180, question, ["10.1.1.1"]), peer)
        continue
    if key == "selfptr.test":
        at = 12 + len(question)
        sock.sendto(reply(ident, 0x8180, question, ["10.9.9.9"], bytes([0xC0 | (at >> 8), at & 0xFF])), peer)
        continue
    value = names.get(key)
    if value == "-":
        continue
    if value is not None and value.startswith(">"):
        sock.sendto(reply(ident, 0x8180, question, [value[1:]], b"\x02ns\x08referral\x00"), peer)
        continue
    if key in names:
        sock.sendto(reply(ident, 0x8180, question, [names[key]]), peer)
    else:
        sock.sendto(reply(ident, 0x8183, question, []), peer)
