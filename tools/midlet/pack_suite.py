#!/usr/bin/env python3
"""Packs a folder of compiled classes (and resource files) into a JAR image with fixed
timestamps and a sorted member order, so that the same inputs give the same bytes; with
--cpp it also writes a C++ source that holds the image as bytes under a given symbol (with
--embed, any file as it is)."""
import argparse
import os
import sys
import zipfile


def pack(root, out, extra):
    members = []
    if root and os.path.isdir(root):
        for base, _dirs, files in os.walk(root):
            for name in files:
                path = os.path.join(base, name)
                members.append((os.path.relpath(path, root).replace(os.sep, "/"), path))
    for item in extra:
        name, _, path = item.partition("=")
        members.append((name, path))
    members.sort()
    with zipfile.ZipFile(out, "w") as archive:
        for name, path in members:
            info = zipfile.ZipInfo(name, date_time=(2000, 1, 1, 0, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            info.external_attr = 0o644 << 16
            with open(path, "rb") as source:
                archive.writestr(info, source.read())


def embed(image, cpp, symbol):
    with open(image, "rb") as source:
        data = source.read()
    with open(cpp, "w") as out:
        out.write("// Generated from %s: do not edit.\n#include <cstdint>\n" % os.path.basename(image))
        out.write("extern \"C\" const uint8_t %s[] = {\n" % symbol)
        for i in range(0, len(data), 16):
            out.write("  " + ", ".join("%d" % b for b in data[i:i + 16]) + ",\n")
        if not data:
            out.write("  0\n")
        out.write("};\nextern \"C\" const int32_t %s_length = %d;\n" % (symbol, len(data)))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", help="folder of the members (classes)")
    parser.add_argument("--file", action="append", default=[], help="NAME=PATH of a further member")
    parser.add_argument("--out", help="the JAR image to write")
    parser.add_argument("--embed", help="a file to write into --cpp as it is, instead of a JAR")
    parser.add_argument("--cpp", help="C++ source to write the image into")
    parser.add_argument("--symbol")
    args = parser.parse_args()
    if args.embed:
        embed(args.embed, args.cpp, args.symbol)
        return 0
    pack(args.root, args.out, args.file)
    if args.cpp:
        embed(args.out, args.cpp, args.symbol)
    return 0


if __name__ == "__main__":
    sys.exit(main())
