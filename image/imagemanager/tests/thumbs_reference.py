#!/usr/bin/python3
"""Reads a Thumbs.db with olefile, as an independent reference for the tests.

    thumbs_reference.py <Thumbs.db> <out-dir>

Writes <out-dir>/listing.txt with one line per stream: name, size and "mini" or "big" (the
stream's storage by olefile's directory entry), <out-dir>/catalog.txt with one line per
catalog entry: id and picture name, and each stream's bytes as <out-dir>/<name>.bin.
Exits 1 when olefile refuses the file.
"""
import os
import struct
import sys

import olefile


def main():
    path, out = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    if not olefile.isOleFile(path):
        return 1
    ole = olefile.OleFileIO(path, raise_defects=olefile.DEFECT_INCORRECT)
    lines = []
    for entry in ole.listdir(streams=True, storages=False):
        name = "/".join(entry)
        sid = ole._find(entry)
        de = ole.direntries[sid]
        data = ole.openstream(entry).read()
        lines.append("%s %d %s" % (name, len(data), "mini" if de.is_minifat else "big"))
        with open(os.path.join(out, name + ".bin"), "wb") as f:
            f.write(data)
    with open(os.path.join(out, "listing.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")
    catalog = []
    if ole.exists("Catalog"):
        data = ole.openstream("Catalog").read()
        count = struct.unpack_from("<I", data, 4)[0]
        offset = 16
        for _ in range(count):
            length, ident = struct.unpack_from("<II", data, offset)
            name = data[offset + 16:offset + length - 4].decode("utf-16-le")
            catalog.append("%d %s" % (ident, name))
            offset += length
    with open(os.path.join(out, "catalog.txt"), "w") as f:
        f.write("\n".join(catalog) + ("\n" if catalog else ""))
    ole.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
