#!/usr/bin/env python3
"""Reads and writes settings-store files with nothing but struct, for the store's tests.

The data file: a 48-byte big-endian header ("TAVRIXDATA", version, file size, 14 date digits,
record count, 10 reserved bytes, CR LF) and records (16-bit name length, name, type byte; type 1
a signed 32-bit integer, types 2 and 3 a 16-bit length and the bytes). The older layout: a
little-endian record size S, the "LengthStore" record (tag 0x12345678 first), then 50 global
entries of length-prefixed runs.

  storage_dat.py read FILE
      prints the file as JSON: header fields and records (names and texts as latin-1).
  storage_dat.py write FILE VALUES.json
      VALUES: {"version": 48, "records": [[name, type, value], ...]}; a name may begin with
      "\\u0001", "\\u0002" or "\\u0003" (the older encodings); type 1 value an integer, 2 a text,
      3 a list of byte values. Optional "count" (the header's record count) and "size".
  storage_dat.py damaged FILE KIND
      short-header | short-records | thirty | count0 | bad-magic | count-past-end | bad-type
  storage_dat.py seeds DIR
      writes a seed corpus for the fuzz targets: current files of versions 48 and 64 (with the
      older name encodings), each damaged kind, and older-layout files.
  storage_dat.py old FILE VALUES.json
      VALUES: {"size": 2268, "alpha": 150, "volume": 30, "texts": {"VOutputPort": "HDMI"},
             "ints": {"Saturation": 70}, "graphics": [1, 2, 3, 4], "globals": 50,
             "tag": 305419896, "long_name": false}
"""
import json
import struct
import sys

MAGIC = b"TAVRIXDATA"

# The imported fields of the older record: offset, size, text?, setting.
OLD_FIELDS = [
    (4, 4, False, "Alpha"), (8, 4, False, "Picture_color"), (12, 4, False, "Picture_brightness"),
    (16, 4, False, "Picture_chroma"), (20, 4, False, "Picture_sharpness"), (24, 4, False, "Picture_backLight"),
    (28, 4, False, "Picture_phase"), (32, 4, False, "Picture_frequency"), (36, 4, False, "Picture_positionX"),
    (40, 4, False, "Picture_positionY"), (44, 4, False, "Sound_SRS"), (48, 4, False, "Sound_autoAdjustVolume"),
    (52, 4, False, "Sound_subWoof"), (56, 4, False, "Sound_subWoofVolume"), (60, 4, False, "Sound_trackBalance"),
    (64, 4, False, "Video_aspect"), (68, 4, False, "Volume"), (72, 4, False, "AudoMode"),
    (76, 4, False, "Video_mode"), (80, 4, False, "Video_contrast"), (84, 4, False, "Saturation"),
    (88, 4, False, "OutputStanderd"), (92, 4, False, "OutputFormat"), (96, 4, False, "regionId"),
    (100, 16, True, "VOutputPort"), (116, 16, True, "AOutputPort"), (132, 16, True, "UUNumber"),
    (148, 4, False, "JsTimeZone"), (152, 4, False, "StartupGifSize"), (156, 4, False, "StartupGifVersion"),
    (160, 4, False, "StartupAdStatus"), (164, 4, False, "LoadMode"), (168, 128, True, "stock_info_url"),
    (296, 128, True, "stock_host_url"), (424, 128, True, "stock_uni_addr"), (552, 128, True, "stock_data_addr"),
    (680, 128, True, "stock_file_addr"), (808, 16, True, "Video_format"), (824, 128, True, "network_ntpserver"),
    (952, 16, True, "Picture_DNR"), (968, 16, True, "Picture_colorTemperature"), (984, 16, True, "Picture_MFC"),
    (1000, 128, True, "HelpPage"), (1128, 128, True, "HomePage"), (1256, 128, True, "MainPage"),
    (1384, 128, True, "StartPage"), (1512, 128, True, "TSG_URL"), (1640, 32, True, "smartcard"),
    (1672, 16, True, "pingIP"), (1688, 128, True, "acsUrl"), (1816, 128, True, "acsBackupUrl"),
    (1944, 4, False, "lastDownlinkFreq"), (1948, 1, False, "cwmpRebootFlag"), (1949, 35, True, "BTSpeech_devID"),
    (1984, 4, False, "subtittle_fontColor"), (1988, 4, False, "subtittle_fontSize"),
    (1992, 4, False, "subtittle_start_x"), (1996, 4, False, "subtittle_start_y"),
    (2000, 4, False, "subtittle_offlanguage"), (2004, 14, True, "auth_userid"), (2018, 16, True, "auth_pass"),
    (2034, 10, True, "password"), (2044, 4, False, "standby_notifytime"), (2048, 4, False, "standby_powerontime"),
    (2052, 4, False, "standby_powerofftime"), (2056, 4, False, "message_num"),
    (2060, 4, False, "setRecordLeastSpace"), (2064, 4, False, "upgrade_timer"),
    (2068, 4, True, "spdifOutputFormat"), (2072, 16, True, "Charset"),
]
OLD_GRAPHICS = 148464


def read(path):
    data = open(path, "rb").read()
    if len(data) < 48 or data[:10] != MAGIC:
        raise SystemExit("not a data file")
    version, size = struct.unpack(">ii", data[10:18])
    date = data[18:32].decode("latin-1")
    (count,) = struct.unpack(">i", data[32:36])
    if data[46:48] != b"\r\n" or data[36:46] != b"\0" * 10:
        raise SystemExit("bad reserved bytes or line end")
    at = 48
    records = []
    for _ in range(count):
        (n,) = struct.unpack(">H", data[at:at + 2])
        name = data[at + 2:at + 2 + n].decode("latin-1")
        kind = data[at + 2 + n]
        at += 3 + n
        if kind == 1:
            (value,) = struct.unpack(">i", data[at:at + 4])
            at += 4
        elif kind in (2, 3):
            (length,) = struct.unpack(">H", data[at:at + 2])
            raw = data[at + 2:at + 2 + length]
            if len(raw) != length:
                raise SystemExit("short record")
            value = raw.decode("latin-1") if kind == 2 else list(raw)
            at += 2 + length
        else:
            raise SystemExit("unknown type %d" % kind)
        records.append([name, kind, value])
    return {"version": version, "size": size, "actual_size": len(data), "date": date, "count": count,
            "trailing": len(data) - at, "records": records}


def encode(desc):
    body = b""
    for name, kind, value in desc["records"]:
        raw = name.encode("latin-1")
        body += struct.pack(">H", len(raw)) + raw + bytes([kind])
        if kind == 1:
            body += struct.pack(">i", value)
        else:
            payload = value.encode("latin-1") if kind == 2 else bytes(value)
            body += struct.pack(">H", len(payload)) + payload
    count = desc.get("count", len(desc["records"]))
    size = desc.get("size", 48 + len(body))
    header = MAGIC + struct.pack(">ii", desc.get("version", 48), size) + b"20260101120000"
    header += struct.pack(">i", count) + b"\0" * 10 + b"\r\n"
    return header + body


def damaged(kind):
    good = encode({"version": 64, "records": [["Saturation", 1, 77], ["HomePage", 2, "http://damaged/"]]})
    if kind == "short-header":
        return good[:40]
    if kind == "short-records":
        return good[:-5]
    if kind == "thirty":
        return good[:30]
    if kind == "count0":
        return encode({"version": 64, "records": [], "size": 200})
    if kind == "bad-magic":
        return b"TAVRIXDATB" + good[10:]
    if kind == "count-past-end":
        return encode({"version": 64, "records": [["Saturation", 1, 77]], "count": 1000})
    if kind == "bad-type":
        return good[:48] + struct.pack(">H", 1) + b"x" + bytes([9]) + b"\0\0\0\0" + good[48:]
    raise SystemExit("unknown kind " + kind)


def old(desc):
    size = desc.get("size", 2268)
    record = bytearray(max(size, 0))
    room = bytearray(148480)
    struct.pack_into("<i", room, 0, desc.get("tag", 0x12345678))
    values = {"Alpha": desc.get("alpha", 100), "Volume": desc.get("volume", 50)}
    values.update(desc.get("ints", {}))
    texts = desc.get("texts", {})
    for offset, width, text, name in OLD_FIELDS:
        if text and name in texts:
            raw = texts[name].encode("latin-1")[:width - 1]
            room[offset:offset + len(raw)] = raw
        elif not text and name in values:
            if width == 1:
                struct.pack_into("<b", room, offset, values[name])
            else:
                struct.pack_into("<i", room, offset, values[name])
    for i, v in enumerate(desc.get("graphics", [])):
        struct.pack_into("<i", room, OLD_GRAPHICS + 4 * i, v)
    n = min(len(record), len(room))
    record[:n] = room[:n]
    out = struct.pack("<i", size) + bytes(record)

    def run(text):
        raw = text.encode("latin-1")
        return struct.pack("<i", len(raw)) + raw

    for i in range(desc.get("globals", 0)):
        name = ("N" * 70) if (desc.get("long_name") and i == 0) else "g%d" % i
        out += run(name) + run("value%d" % i)
        out += run("s%d" % i) + run("second%d" % i)
        out += run("grp%d" % i)
        for m in range(40):
            if m < 2:
                out += run("m%d" % m) + run("v%d.%d" % (i, m))
            else:
                out += struct.pack("<i", 0) + struct.pack("<i", 0)
    return out


def seeds(directory):
    import os
    os.makedirs(directory, exist_ok=True)
    files = {
        "v48": encode({"version": 48, "records": [["Saturation", 1, 60], ["HomePage", 2, "http://h/"],
                                                   ["blob", 3, [0, 1, 255]]]}),
        "v40_names": encode({"version": 40, "records": [["\x01one", 2, "1"], ["\x02g", 2, "2"],
                                                         ["\x03grp@.m", 2, "3"]]}),
        "v64": encode({"version": 64, "records": [["\x03grp@.m", 1, -1]]}),
        "empty": encode({"version": 64, "records": []}),
        "old_small": old({"size": 2268, "alpha": 150, "globals": 3}),
        "old_full": old({"size": 148480, "alpha": -3, "globals": 50, "graphics": [1, 2, 3, 4]}),
        "old_badtag": old({"tag": 5}),
    }
    for kind in ("short-header", "short-records", "thirty", "count0", "bad-magic", "count-past-end", "bad-type"):
        files["damaged_" + kind] = damaged(kind)
    for name, data in files.items():
        with open(os.path.join(directory, name), "wb") as out:
            out.write(data)


def main(argv):
    if len(argv) < 3:
        raise SystemExit(__doc__)
    command, path = argv[1], argv[2]
    if command == "seeds":
        seeds(path)
        return
    if command == "read":
        json.dump(read(path), sys.stdout)
        return
    if command == "write":
        data = encode(json.load(open(argv[3])))
    elif command == "damaged":
        data = damaged(argv[3])
    elif command == "old":
        data = old(json.load(open(argv[3])))
    else:
        raise SystemExit(__doc__)
    with open(path, "wb") as out:
        out.write(data)


if __name__ == "__main__":
    main(sys.argv)
