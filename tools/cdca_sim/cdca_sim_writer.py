#!/usr/bin/env python3
"""An independent writer of the simulated CA kernel's ECM and EMM sections (AES and HMAC through
the openssl command, the CRC written here), one section per line as hex.

Without arguments: the fixed set the format's test compares with the C builders.
With `emm MESSAGES.json [CARD]`: one EMM per message of the list, in the fixture tool's JSON form
({"command": "osd", "style": 1, "text": "..."} and so on), for the card (default the simulated
card's number), in list order."""
import datetime
import json
import subprocess
import sys

ECM_KEY = "0f1e2d3c4b5a69788796a5b4c3d2e1f0"
EMM_KEY = "8899aabbccddeeff0011223344556677"
CARD = "8000302100000001"


def crc32_mpeg2(data):
    crc = 0xFFFFFFFF
    for b in data:
        crc ^= b << 24
        for _ in range(8):
            crc = ((crc << 1) ^ 0x04C11DB7) & 0xFFFFFFFF if crc & 0x80000000 else (crc << 1) & 0xFFFFFFFF
    return crc


def aes(key, block):
    return subprocess.run(["openssl", "enc", "-aes-128-ecb", "-nopad", "-K", key],
                          input=block, capture_output=True, check=True).stdout


def hmac8(key, data):
    out = subprocess.run(["openssl", "dgst", "-sha256", "-mac", "HMAC", "-macopt", "hexkey:" + key, "-binary"],
                         input=data, capture_output=True, check=True).stdout
    return out[:8]


def header(table, total):
    n = total - 3
    return bytes([table, 0x30 | (n >> 8), n & 0xFF])


def ecm(table, op, product, odd, even):
    body = bytes([1]) + op.to_bytes(2, "big") + product.to_bytes(4, "big") + aes(ECM_KEY, odd + even)
    s = header(table, 3 + len(body) + 4) + body
    return s + crc32_mpeg2(s).to_bytes(4, "big")


def emm(card, command, fields, key=EMM_KEY):
    body = bytes([1]) + card.encode() + bytes([command]) + fields
    total = 3 + len(body) + 8 + 4
    s = header(0x82, total) + body
    s += hmac8(key, s)
    return s + crc32_mpeg2(s).to_bytes(4, "big")


def day(value):
    if isinstance(value, int):
        return value
    return (datetime.date.fromisoformat(value) - datetime.date(2000, 1, 1)).days


def be(value, size):
    return int(value).to_bytes(size, "big")


def message(m, card):
    c = m["command"]
    if c == "grant":
        return emm(card, 1, be(m.get("operator", 0), 2) + be(m.get("product", 0), 4) + be(day(m.get("begin", 0)), 2)
                   + be(day(m.get("end", 0xFFFF)), 2) + bytes([m.get("tape", 0)]))
    if c == "revoke":
        return emm(card, 2, be(m.get("operator", 0), 2) + be(m.get("product", 0), 4))
    if c == "mail":
        title, body = m.get("title", "").encode(), m.get("body", "").encode()
        return emm(card, 3, be(m.get("id", 0), 4) + bytes([m.get("importance", 0), len(title)]) + title
                   + bytes([len(body)]) + body)
    if c == "lock":
        parts = m.get("components", [])
        fields = (be(m.get("frequency", 0), 4) + be(m.get("symbol_rate", 0), 4) + bytes([m.get("modulation", 0)])
                  + be(m.get("pcr_pid", 0), 2) + bytes([len(parts)]))
        for p in parts:
            fields += be(p["pid"], 2) + be(p.get("ecm_pid", 0x1FFF), 2) + bytes([p["type"]])
        return emm(card, 4, fields)
    if c == "unlock":
        return emm(card, 5, b"")
    if c == "osd":
        text = m.get("text", "").encode()
        return emm(card, 6, bytes([m.get("style", 1), len(text)]) + text)
    if c == "fingerprint":
        return emm(card, 7, be(m.get("card_id", 0), 4))
    raise SystemExit("unknown command " + c)


def fixed():
    odd = bytes(range(1, 9))
    even = bytes(range(0xA1, 0xA9))
    yield ecm(0x80, 3, 4, odd, even)
    yield ecm(0x81, 1, 0xDEADBEEF, even, odd)
    for m in ({"command": "grant", "operator": 3, "product": 77, "begin": 9000, "end": 9400, "tape": 1},
              {"command": "revoke", "operator": 3, "product": 77},
              {"command": "mail", "id": 4242, "importance": 2, "title": "Hello", "body": "A mail from the head end"},
              {"command": "lock", "frequency": 474000, "symbol_rate": 6875, "modulation": 3, "pcr_pid": 0x120,
               "components": [{"pid": 0x121, "ecm_pid": 0x330, "type": 2}, {"pid": 0x122, "ecm_pid": 0x331, "type": 4}]},
              {"command": "unlock"},
              {"command": "osd", "style": 1, "text": "Operator notice"},
              {"command": "fingerprint", "card_id": 12345678}):
        yield message(m, CARD)


if __name__ == "__main__":
    if len(sys.argv) >= 3 and sys.argv[1] == "emm":
        with open(sys.argv[2]) as f:
            sections = [message(m, sys.argv[3] if len(sys.argv) > 3 else CARD) for m in json.load(f)]
    else:
        sections = list(fixed())
    for s in sections:
        print(s.hex())
