#!/usr/bin/python3
"""The DVB user database's "dvb_user" file, read and written outside the box.

The file is a compressed record file (compress_file.py) whose records, in order, are:
  - version (1, 27) and user count N (1);
  - the header fields: main frequency, main symbol rate (4 each), main modulation (1), second
    frequency, second symbol rate (4 each), second modulation (1), settings C13 and C12 (4
    each), C11 (IEEE single, 4) and the C12 present flag (4);
  - the N user ids (one byte each), when N > 0;
  - N user entries: id and active state (1 each), then the user record: id (1) and flag word
    (2), UILanguage (4), fontSize (16), value U (4), infoTimeout and UITimeout (1 each), name,
    password and code (each a length byte and that many bytes), the playlist count (2) and
    7 bytes per playlist (setting B (2), number, key, settings A, C, D).
Multi-byte values are little-endian.

    dvb_user.py FILE              prints the file as JSON
    dvb_user.py write FILE        writes FILE from the JSON on standard input (the printed form;
                                  texts may be longer than the box keeps, for damaged files)
"""
import json
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import compress_file  # noqa: E402

HEADER = struct.Struct("<IIBIIBiifi")
HEADER_FIELDS = ("main_frequency", "main_symbol_rate", "main_modulation", "second_frequency",
                 "second_symbol_rate", "second_modulation", "cfg13", "cfg12", "cfg11", "cfg12_set")
FLAGS = (("common", 0x8000), ("current", 0x1000), ("password_enable", 0x0400),
         ("start_locked", 0x0200), ("menu_locked", 0x0100), ("sound_control", 0x0080),
         ("sound_mode_control", 0x0010), ("audio_language_control", 0x0008))
PLAYLIST = struct.Struct("<HBBBBB")
PLAYLIST_FIELDS = ("setting_b", "number", "key", "setting_a", "setting_c", "setting_d")


def cstring(raw):
    return raw.split(b"\0", 1)[0].decode("latin-1")


class Truncated(Exception):
    pass


def field_reader(data):
    """Readers of a file's records field by field: field(struct code) unpacks the next record of
    that size, raw(length) gives the next length bytes; both raise Truncated at the end."""
    records = compress_file.RecordReader(data)

    def raw(length):
        piece = records.read(length) if length else b""
        if piece is None:
            raise Truncated()
        return piece

    def field(code):
        s = struct.Struct("<" + code)
        return s.unpack(raw(s.size))[0]

    return field, raw


def read_user(take):
    user_id, flags = struct.unpack("<BH", take(3))
    user = {"user_id": user_id}
    for name, bit in FLAGS:
        user[name] = bool(flags & bit)
    user["ui_language"] = cstring(take(4))
    user["font_size"] = cstring(take(16))
    user["value_u"], user["info_timeout"], user["ui_timeout"] = struct.unpack("<iBB", take(6))
    for name in ("name", "password", "code"):
        user[name] = take(take(1)[0]).decode("latin-1")
    count = struct.unpack("<H", take(2))[0]
    user["playlists"] = [dict(zip(PLAYLIST_FIELDS, PLAYLIST.unpack(take(PLAYLIST.size)))) for _ in range(count)]
    return user


def read(data):
    reader = compress_file.RecordReader(data)

    def take(n):
        if n == 0:
            return b""
        piece = reader.read(n)
        if piece is None:
            raise Truncated()
        return piece

    out = {"truncated": False}
    try:
        out["version"], count = take(1)[0], take(1)[0]
        out.update(zip(HEADER_FIELDS, HEADER.unpack(take(HEADER.size))))
        out["ids"] = list(take(count))
        out["users"] = []
        for _ in range(count):
            entry_id, active = take(1)[0], take(1)[0]
            out["users"].append({"id": entry_id, "active": active, "record": read_user(take)})
    except Truncated:
        out["truncated"] = True
    return out


def records(doc):
    """The records of a file, in order, from the printed form."""
    out = [bytes([doc.get("version", 27), len(doc["users"]) if "count" not in doc else doc["count"]])]
    out.append(HEADER.pack(*(doc.get(name, 0) for name in HEADER_FIELDS)))
    ids = doc.get("ids", [u["id"] for u in doc["users"]])
    if ids:
        out.append(bytes(ids))
    for entry in doc["users"]:
        user = entry["record"]
        out.append(bytes([entry["id"], entry.get("active", 1)]))
        flags = sum(bit for name, bit in FLAGS if user.get(name))
        out.append(struct.pack("<BH", user.get("user_id", entry["id"]), flags))
        out.append(user.get("ui_language", "chi").encode("latin-1")[:3].ljust(4, b"\0"))
        out.append(user.get("font_size", "3").encode("latin-1")[:15].ljust(16, b"\0"))
        out.append(struct.pack("<iBB", user.get("value_u", 0), user.get("info_timeout", 0), user.get("ui_timeout", 0)))
        for name in ("name", "password", "code"):
            text = user.get(name, "").encode("latin-1")
            out.append(bytes([len(text)]) + text)
        playlists = user.get("playlists", [])
        out.append(struct.pack("<H", len(playlists)))
        for p in playlists:
            out.append(PLAYLIST.pack(*(p.get(name, 0) for name in PLAYLIST_FIELDS)))
    return out


def pack(recs):
    """Records packed into blocks of at most 2,047 bytes, none split."""
    blocks, block = [], b""
    for r in recs:
        if len(block) + len(r) > compress_file.RECORD_CAPACITY - 1:
            blocks.append(block)
            block = b""
        block += r
    if block:
        blocks.append(block)
    return compress_file.pack_blocks(blocks)


def tool_main(argv, usage, read_file, file_records):
    """The command line of the file tools: FILE prints it as JSON (when read_file is given),
    write FILE writes it from the JSON on standard input."""
    if len(argv) == 2 and read_file:
        with open(argv[1], "rb") as f:
            print(json.dumps(read_file(f.read())))
        return 0
    if len(argv) == 3 and argv[1] == "write":
        with open(argv[2], "wb") as f:
            f.write(pack(file_records(json.load(sys.stdin))))
        return 0
    print(usage, file=sys.stderr)
    return 2


def main(argv):
    return tool_main(argv, __doc__, read, records)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
