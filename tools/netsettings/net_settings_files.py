#!/usr/bin/env python3
"""Reads and writes the box's four network settings files, written from the file layouts alone
(little-endian, 4-byte integers, 1-byte flags, texts as a 4-byte length and the bytes), so that
tests can check the box's files against an independent reader and writer.

    net_settings_files.py read <general|lan|pppoe|dialup> FILE       prints the fields as JSON
    net_settings_files.py write <general|lan|pppoe|dialup> JSON FILE writes FILE from the fields

Field names are the records' own; a proxy's fields are prefixed with its name (http_, https_,
ftp_). A field missing from the JSON is written as 0 or as an empty text.
"""
import json
import struct
import sys

VERSION = 20130604
PROXIES = ("http", "https", "ftp")


def lan_layout():
    f = [("int", "curIndex"), ("int", "un_autoGetDNS"), ("text", "leaseExpires"), ("text", "leaseObtained"),
         ("text", "port"), ("text", "serverIP"), ("byte", "un_DHCPEnable"), ("byte", "autoconnect"),
         ("text", "DHCP_userName"), ("text", "DHCP_password")]
    for p in PROXIES:
        f += [("text", p + "_userName"), ("text", p + "_password"), ("byte", p + "_un_proxyEnable"),
              ("text", p + "_serverIP"), ("int", p + "_port"), ("text", p + "_unusedProxyURLs")]
    f += [("text", "DNSServers0"), ("text", "DNSServers1"), ("text", "DNSServers2"), ("byte", "un_lanEnable"),
          ("text", "gateway"), ("text", "IPAddress"), ("text", "mask"), ("int", "subnet_prefix_length"),
          ("text", "network_communicateWay"), ("int", "portRateLimit"), ("empty", None), ("empty", None),
          ("int", "current_ip_version")]
    return f


def pppoe_layout():
    f = [("int", "curIndex"), ("pppoe_enable", "PPPOEEnable"), ("text", "gateway"), ("text", "IPAddress"),
         ("text", "mask"), ("text", "password"), ("int", "portRateLimit"), ("int", "PPPOEStatus"),
         ("int", "timeout"), ("text", "userName"), ("byte", "autoconnect")]
    for p in PROXIES:
        f += [("text", p + "_userName"), ("text", p + "_password"), ("int", p + "_un_proxyEnable"),
              ("text", p + "_serverIP"), ("counted", p + "_port"), ("text", p + "_unusedProxyURLs")]
    return f


def dialup_layout():
    f = [("int", "curIndex"), ("text", "text4"), ("int", "number2"), ("int", "connectState"), ("int", "number5"),
         ("int", "number1"), ("text", "gateway"), ("text", "IPAddress"), ("text", "mask"), ("text", "text3"),
         ("text", "text1"), ("int", "number4"), ("int", "number3"), ("text", "text2")]
    for p in PROXIES:
        f += [("text", p + "_userName"), ("text", p + "_password"), ("byte", p + "_un_proxyEnable"),
              ("text", p + "_serverIP"), ("int", p + "_port"), ("text", p + "_unusedProxyURLs")]
    return f


def general_layout():
    f = [("int", "conType"), ("int", "storedFlag")]
    for p in PROXIES:
        f += [("int", p + "_un_proxyEnable"), ("text", p + "_password"), ("int", p + "_port"),
              ("text", p + "_serverIP"), ("proxy_type", p + "_type"), ("text", p + "_unusedProxyURLs"),
              ("text", p + "_userName")]
    f += [("text", "host"), ("text", "network_communicateWay"), ("text", "DNSServers0"), ("text", "DNSServers1"),
          ("text", "DNSServers2")]
    return f


LAYOUTS = {"lan": lan_layout, "pppoe": pppoe_layout, "dialup": dialup_layout, "general": general_layout}


def write(kind, values):
    out = bytearray(struct.pack("<i", VERSION))
    for field, name in LAYOUTS[kind]():
        v = values.get(name, "" if field in ("text", "empty") else 0)
        if field == "int":
            out += struct.pack("<i", v)
        elif field == "byte":
            out += struct.pack("<B", v & 0xFF)
        elif field in ("text", "empty"):
            b = v.encode("latin-1")
            out += struct.pack("<I", len(b)) + b
        elif field == "pppoe_enable":
            out += struct.pack("<BBBB", v & 0xFF, 0, 0, values.get("PPPOEStatus", 0) & 0xFF)
        elif field == "proxy_type":
            enable = struct.pack("<i", values.get(name[:-len("_type")] + "_un_proxyEnable", 0))
            out += struct.pack("<B", v & 0xFF) + enable[:3]
        elif field == "counted":
            n = 0
            while n < 4 and (v >> (8 * n)) != 0:
                n += 1
            out += struct.pack("<I", n) + v.to_bytes(4, "little")[:n]
    return bytes(out)


def read(kind, data):
    at = 0

    def take(n):
        nonlocal at
        if at + n > len(data):
            raise ValueError("cut at byte %d" % at)
        b = data[at:at + n]
        at += n
        return b

    (version,) = struct.unpack("<i", take(4))
    values = {"version": version}
    for field, name in LAYOUTS[kind]():
        if at == len(data):
            break
        if field == "int":
            values[name] = struct.unpack("<i", take(4))[0]
        elif field == "byte":
            values[name] = take(1)[0]
        elif field in ("text", "empty"):
            (n,) = struct.unpack("<I", take(4))
            text = take(n).decode("latin-1")
            if name:
                values[name] = text
        elif field == "pppoe_enable":
            values[name] = take(4)[0]
        elif field == "proxy_type":
            values[name] = take(4)[0]
        elif field == "counted":
            (n,) = struct.unpack("<I", take(4))
            if n > 4:
                raise ValueError("counted field of %d bytes" % n)
            values[name] = int.from_bytes(take(n), "little")
    if at != len(data):
        raise ValueError("%d bytes after the last field" % (len(data) - at))
    return values


def main(argv):
    if len(argv) == 4 and argv[1] == "read" and argv[2] in LAYOUTS:
        with open(argv[3], "rb") as f:
            print(json.dumps(read(argv[2], f.read()), sort_keys=True))
        return 0
    if len(argv) == 5 and argv[1] == "write" and argv[2] in LAYOUTS:
        with open(argv[3]) as f:
            values = json.load(f)
        with open(argv[4], "wb") as f:
            f.write(write(argv[2], values))
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
