#!/usr/bin/env python3
"""Builds and reads images of the block flash file system, written from its block formats
alone (it shares no code with the file system itself), so that tests can hand the file
system regions made elsewhere, damaged on purpose, and check what it wrote.

Block formats (512-byte blocks, little-endian):
  directory     0 name length, 1 name[47], 48 first continuation, 50 parent, 52 230 entries
  continuation  0 previous, 2 next, 4 zero, 6 253 entries
  file first    0 check value (4), 4 name length, 5 name[47], 52 first data, 54 parent,
                56 bytes here (<= 454), 58 data
  file data     0 previous, 2 next, 4 bytes here (<= 506), 6 data
An entry is 0, a directory block, or 0x8000 + a file's first block. Block 0 is the root "/".

  ffs_image.py build DESCRIPTION.json OUT     write an image from a description (below)
  ffs_image.py dump IMAGE [--blocks N] print {"files": {path: hex}, "dirs": [path...]} as JSON
  ffs_image.py quick-build REGION.json OUT  write a quick store region (format at QUICK below)
  ffs_image.py quick-dump IMAGE           print {"files": {name: hex}} of the newest valid
                                          record of each name, removal records applied

A description: {"blocks": 1024, "erased": 255,
                "files": [{"path": "a/b.txt", "hex": "..."} or {"path": ..., "size": n, "seed": k}],
                "damage": [{"kind": "bad_prev", "file": path, "data_block": i},
                           {"kind": "foreign_parent", "file": path, "parent_dir": path},
                           {"kind": "next_into", "file": path, "target": path},
                           {"kind": "long_length", "file": path}]}
Files are laid out in the order given, blocks allocated upwards from 1.
"""
import json
import struct
import sys

BLOCK = 512
FIRST_CAP = 454
DATA_CAP = 506
DIR_SLOTS = 230
CONT_SLOTS = 253


def pattern(size, seed):
    out = bytearray(size)
    x = (seed * 2654435761 + 12345) & 0xFFFFFFFF
    for i in range(size):
        x = (x * 1103515245 + 12345) & 0xFFFFFFFF
        out[i] = (x >> 16) & 0xFF
    return bytes(out)


class Image:
    def __init__(self, blocks, erased):
        self.data = bytearray([erased]) * (blocks * BLOCK)
        self.next_free = 1
        self.dirs = {"": 0}
        self.files = {}  # path -> [first, data blocks...]
        self.put_dir(0, "/", 0)

    def block(self, n):
        return n * BLOCK

    def u16(self, at, value):
        struct.pack_into("<H", self.data, at, value)

    def alloc(self):
        n = self.next_free
        self.next_free += 1
        self.data[self.block(n):self.block(n + 1)] = bytes(BLOCK)
        return n

    def put_name(self, at, name):
        raw = name.encode()[:46]
        self.data[at] = len(raw)
        self.data[at + 1:at + 48] = raw + bytes(47 - len(raw))

    def put_dir(self, n, name, parent):
        b = self.block(n)
        self.data[b:b + BLOCK] = bytes(BLOCK)
        self.put_name(b, name)
        self.u16(b + 48, 0)
        self.u16(b + 50, parent)

    def add_entry(self, dir_block, entry):
        b = self.block(dir_block)
        for i in range(DIR_SLOTS):
            at = b + 52 + 2 * i
            if struct.unpack_from("<H", self.data, at)[0] == 0:
                self.u16(at, entry)
                return
        prev, cont, field = dir_block, struct.unpack_from("<H", self.data, b + 48)[0], b + 48
        while cont:
            cb = self.block(cont)
            for i in range(CONT_SLOTS):
                at = cb + 6 + 2 * i
                if struct.unpack_from("<H", self.data, at)[0] == 0:
                    self.u16(at, entry)
                    return
            prev, field, cont = cont, cb + 2, struct.unpack_from("<H", self.data, cb + 2)[0]
        c = self.alloc()
        self.u16(field, c)
        self.u16(self.block(c), prev)
        self.u16(self.block(c) + 6, entry)

    def make_dirs(self, path):
        parts = [p for p in path.split("/") if p]
        cur = ""
        for p in parts:
            parent = self.dirs[cur]
            cur = cur + "/" + p if cur else p
            if cur not in self.dirs:
                n = self.alloc()
                self.put_dir(n, p, parent)
                self.add_entry(parent, n)
                self.dirs[cur] = n
        return self.dirs[cur]

    def add_file(self, path, content):
        d, _, name = path.rpartition("/")
        parent = self.make_dirs(d)
        first = self.alloc()
        fb = self.block(first)
        self.put_name(fb + 4, name)
        self.u16(fb + 54, parent)
        head = content[:FIRST_CAP]
        self.u16(fb + 56, len(head))
        self.data[fb + 58:fb + 58 + len(head)] = head
        self.add_entry(parent, 0x8000 + first)
        chain = [first]
        rest = content[FIRST_CAP:]
        prev = first
        while rest:
            n = self.alloc()
            nb = self.block(n)
            part = rest[:DATA_CAP]
            rest = rest[DATA_CAP:]
            self.u16(nb, prev)
            self.u16(nb + 2, 0)
            self.u16(nb + 4, len(part))
            self.data[nb + 6:nb + 6 + len(part)] = part
            self.u16(self.block(prev) + (52 if prev == first else 2), n)
            chain.append(n)
            prev = n
        self.files[path] = chain

    def damage(self, d):
        chain = self.files[d["file"]]
        kind = d["kind"]
        if kind == "bad_prev":
            n = chain[d["data_block"]]
            self.u16(self.block(n), n)  # points back at itself, not at the block before
        elif kind == "foreign_parent":
            self.u16(self.block(chain[0]) + 54, self.dirs[d["parent_dir"]])
        elif kind == "next_into":
            last = chain[-1]
            target = self.files[d["target"]][1]
            self.u16(self.block(last) + (52 if last == chain[0] else 2), target)
        elif kind == "long_length":
            self.u16(self.block(chain[-1]) + (56 if len(chain) == 1 else 4), 0xFFFF)
        else:
            raise SystemExit("unknown damage " + kind)


def build(description_path, out_path):
    with open(description_path) as f:
        description = json.load(f)
    img = Image(description.get("blocks", 1024), description.get("erased", 0xFF))
    for f in description.get("files", []):
        content = bytes.fromhex(f["hex"]) if "hex" in f else pattern(f["size"], f.get("seed", 0))
        img.add_file(f["path"], content)
    for d in description.get("damage", []):
        img.damage(d)
    with open(out_path, "wb") as f:
        f.write(img.data)


def dump(path, blocks=None):
    with open(path, "rb") as f:
        data = f.read()
    total = len(data) // BLOCK if blocks is None else blocks

    def u16(at):
        return struct.unpack_from("<H", data, at)[0]

    def name(at):
        raw = data[at:at + 47]
        return raw.split(b"\0", 1)[0][:46].decode("latin-1")

    if data[0] != 1 or data[1:2] != b"/":
        raise SystemExit("no root in block 0")
    files, dirs = {}, []

    def entries(dir_block):
        b = dir_block * BLOCK
        for i in range(DIR_SLOTS):
            yield u16(b + 52 + 2 * i)
        cont, seen = u16(b + 48), 0
        while cont and cont < total and seen < total:
            seen += 1
            cb = cont * BLOCK
            for i in range(CONT_SLOTS):
                yield u16(cb + 6 + 2 * i)
            cont = u16(cb + 2)

    def walk(dir_block, prefix, depth):
        for e in entries(dir_block):
            if e == 0 or depth > 64:
                continue
            n = e & 0x7FFF
            if n >= total:
                continue
            b = n * BLOCK
            if e & 0x8000:
                content = bytearray(data[b + 58:b + 58 + min(u16(b + 56), FIRST_CAP)])
                nxt, steps = u16(b + 52), 0
                while nxt and nxt < total and steps < total:
                    steps += 1
                    nb = nxt * BLOCK
                    content += data[nb + 6:nb + 6 + min(u16(nb + 4), DATA_CAP)]
                    nxt = u16(nb + 2)
                files[prefix + name(b + 5)] = content.hex()
            else:
                dirs.append(prefix + name(b + 1))
                walk(n, prefix + name(b + 1) + "/", depth + 1)

    walk(0, "", 0)
    json.dump({"files": files, "dirs": dirs}, sys.stdout, sort_keys=True)


# QUICK: the quick store region, 256-byte blocks (little-endian), CRC-32 reflected from 0
# without a final complement over each block's data bytes.
#   head  0 mark 0x55AA3388 (| 0x80000000 removal), 4 CRC, 8 generation, 12 first data block,
#         14 bytes here (<= 224), 16 name[16], 32 data
#   data  0 CRC, 4 next block, 6 bytes here (<= 248), 8 data
# A description: {"blocks": 256, "records": [{"name": "a", "generation": 5, "hex": "..." or
#   "text": "..." or "size": n, "seed": k, "block": first block (default: the next free),
#   "removed": false, "bad_crc": false (the last block's CRC is spoilt), "mark": override}],
#   "raw": [{"at": byte offset, "hex": "..."}]}  (foreign bytes written last)
QUICK_BLOCK = 256
QUICK_HEAD_CAP = 224
QUICK_DATA_CAP = 248
QUICK_MARK = 0x55AA3388


def quick_crc(data):
    import crcmod
    return crcmod.mkCrcFun(0x104C11DB7, initCrc=0, rev=True, xorOut=0)(bytes(data))


def quick_build(description_path, out_path):
    with open(description_path) as f:
        description = json.load(f)
    blocks = description.get("blocks", 256)
    data = bytearray([0xFF]) * (blocks * QUICK_BLOCK)
    next_free = 0
    for r in description.get("records", []):
        if "hex" in r:
            content = bytes.fromhex(r["hex"])
        elif "text" in r:
            content = r["text"].encode("latin-1")
        else:
            content = pattern(r.get("size", 0), r.get("seed", 0))
        first = r.get("block", next_free)
        pieces = [content[:QUICK_HEAD_CAP]]
        rest = content[QUICK_HEAD_CAP:]
        while rest:
            pieces.append(rest[:QUICK_DATA_CAP])
            rest = rest[QUICK_DATA_CAP:]
        numbers = [first + i for i in range(len(pieces))]
        for i, (n, piece) in enumerate(zip(numbers, pieces)):
            at = n * QUICK_BLOCK
            nxt = numbers[i + 1] if i + 1 < len(numbers) else 0
            crc = quick_crc(piece)
            if r.get("bad_crc") and i == len(pieces) - 1:
                crc ^= 0x1
            block = bytearray(QUICK_BLOCK)
            if i == 0:
                mark = r.get("mark", QUICK_MARK | (0x80000000 if r.get("removed") else 0))
                name = r["name"].encode("latin-1")[:15]
                struct.pack_into("<IIIHH", block, 0, mark, crc, r.get("generation", 0), nxt, len(piece))
                block[16:16 + len(name)] = name
                block[32:32 + len(piece)] = piece
            else:
                struct.pack_into("<IHH", block, 0, crc, nxt, len(piece))
                block[8:8 + len(piece)] = piece
            data[at:at + QUICK_BLOCK] = block
        next_free = max(next_free, numbers[-1] + 1)
    for raw in description.get("raw", []):
        b = bytes.fromhex(raw["hex"])
        data[raw["at"]:raw["at"] + len(b)] = b
    with open(out_path, "wb") as f:
        f.write(data)


def quick_dump(path):
    with open(path, "rb") as f:
        data = f.read()
    blocks = len(data) // QUICK_BLOCK
    best = {}  # lower-case name -> (generation, removal, name, content)
    for n in range(blocks):
        at = n * QUICK_BLOCK
        mark, crc, gen, nxt, count = struct.unpack_from("<IIIHH", data, at)
        if mark & 0x7FFFFFFF != QUICK_MARK:
            continue
        raw_name = data[at + 16:at + 32]
        if b"\0" not in raw_name or raw_name[0] == 0:
            continue
        name = raw_name.split(b"\0", 1)[0].decode("latin-1")
        removal = bool(mark & 0x80000000)
        content = bytearray()
        if not removal:
            if count > QUICK_HEAD_CAP or quick_crc(data[at + 32:at + 32 + count]) != crc:
                continue
            content += data[at + 32:at + 32 + count]
            seen, ok = {n}, True
            while nxt:
                if nxt >= blocks or nxt in seen:
                    ok = False
                    break
                seen.add(nxt)
                b = nxt * QUICK_BLOCK
                dcrc, nnext, dcount = struct.unpack_from("<IHH", data, b)
                if dcount > QUICK_DATA_CAP or quick_crc(data[b + 8:b + 8 + dcount]) != dcrc:
                    ok = False
                    break
                content += data[b + 8:b + 8 + dcount]
                nxt = nnext
            if not ok:
                continue
        key = name.lower()
        old = best.get(key)
        if old is None or gen > old[0] or (gen == old[0] and old[1] and not removal):
            best[key] = (gen, removal, name, content)
    files = {v[2]: v[3].hex() for v in best.values() if not v[1]}
    json.dump({"files": files}, sys.stdout, sort_keys=True)


def main(argv):
    if len(argv) >= 3 and argv[0] == "build":
        build(argv[1], argv[2])
    elif len(argv) >= 3 and argv[0] == "quick-build":
        quick_build(argv[1], argv[2])
    elif len(argv) >= 2 and argv[0] == "quick-dump":
        quick_dump(argv[1])
    elif len(argv) >= 2 and argv[0] == "dump":
        blocks = int(argv[3]) if len(argv) >= 4 and argv[2] == "--blocks" else None
        dump(argv[1], blocks)
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main(sys.argv[1:])
