#!/usr/bin/env python3
"""Reads the stock carousel's files back and prints what they hold as JSON.

A reader of its own, written from the file formats alone and sharing nothing with the
generator (stock_market.py) or the viewer's readers, so that each checks the others: the
directory fat.dat, system.dat, the code, quote and carousel index tables, the K-line and
time-share files of every stock, the news indexes and articles, the help file, the advert text
and the pictures' sizes.

  stock_reference.py DIR [--compare TRUTH.json]   the files below DIR (paths as the carousel's)
  stock_reference.py --quotes FILE                 the records of one quote file

With --compare every value read is compared with the generator's record of what it wrote: the
differences are printed and the exit status is 1 when there is one.
"""

import argparse
import hashlib
import json
import os
import struct
import sys
import xml.etree.ElementTree as ElementTree


def text_of(field):
    """A zero-terminated GB2312 field as text."""
    return field.split(b"\0", 1)[0].decode("gb2312")


def ascii_of(field):
    return field.split(b"\0", 1)[0].decode("ascii")


class Folder:
    def __init__(self, root):
        self.root = root

    def path(self, name):
        return os.path.join(self.root, *[p for p in name.replace("\\", "/").split("/") if p])

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()


def read_fat(data):
    items = []
    for at in range(0, len(data) - len(data) % 58, 58):
        market, kind, size = struct.unpack_from("<HHi", data, at)
        name = data[at + 8:at + 58].split(b"\0", 1)[0].decode("ascii").replace("\\", "/")
        items.append({"market": market, "kind": kind, "size": size, "path": name})
    return items


def read_system(data):
    date, time = struct.unpack_from("<ii", data, 0)
    return {"date": date, "time": time, "flag_ocg": data[9]}


def read_code_records(data):
    out = []
    for at in range(0, len(data) - len(data) % 30, 30):
        r = data[at:at + 30]
        serial, = struct.unpack_from("<H", r, 0)
        volume, = struct.unpack_from("<i", r, 26)
        out.append({"serial": serial, "code": ascii_of(r[2:9]), "name": text_of(r[9:18]), "name_hex": r[9:18].split(b"\0", 1)[0].hex(),
                    "type": r[18] - ord("A"), "abbreviation": ascii_of(r[19:26]), "average_volume": volume})
    return out


def read_quotes(data):
    out = []
    for at in range(0, len(data) - len(data) % 171, 171):
        r = data[at:at + 171]
        serial, = struct.unpack_from("<H", r, 0)
        time, = struct.unpack_from("<H", r, 9)
        out.append({"serial": serial, "code": r[2:9].split(b"\0", 1)[0].decode("ascii"), "time": time,
                    "values": list(struct.unpack_from("<40i", r, 11))})
    return out


def read_ocindex(data):
    out = []
    for at in range(0, len(data) - len(data) % 22, 22):
        serial, = struct.unpack_from("<H", data, at)
        fs_module, kx_module = struct.unpack_from("<HH", data, at + 18)
        out.append({"serial": serial, "fs_file": ascii_of(data[at + 2:at + 18]), "fs_module": fs_module,
                    "kx_module": kx_module})
    return out


def read_bars(data, at, slots):
    bars = []
    for i in range(slots):
        date, high, low, close, open_, volume, amount = struct.unpack_from("<7i", data, at + 28 * i)
        if date == 0:
            break
        bars.append({"date": date, "high": high, "low": low, "close": close, "open": open_, "volume": volume,
                     "amount": amount})
    return bars


def read_kline(data):
    out = {"daily": read_bars(data, 0, 240), "weekly": read_bars(data, 6720, 150),
           "monthly": read_bars(data, 10920, 100), "f10": []}
    buffer_len, titles = struct.unpack_from("<ii", data, 13720)
    if buffer_len > 0:
        for i in range(titles):
            at = 13728 + 72 * i
            offset, length = struct.unpack_from("<ii", data, at + 64)
            out["f10"].append({"title": text_of(data[at:at + 64]), "title_hex": data[at:at + 64].split(b"\0", 1)[0].hex(),
                               "offset": offset, "length": length,
                               "text": data[offset:offset + length].decode("gb2312")})
    return out


def read_time_share(data):
    stocks = {}
    for at in range(0, len(data) - len(data) % 3142, 3142):
        serial, = struct.unpack_from("<H", data, at)
        minutes = []
        for k in range(241):
            minute, price, average, volume = struct.unpack_from("<Biii", data, at + 9 + 13 * k)
            minutes.append({"minute": minute, "price": price, "average": average, "volume": volume})
        stocks[serial] = minutes
    return stocks


def read_news_index(data):
    header, = struct.unpack_from("<i", data, 0)
    heads = []
    for at in range(4, len(data) - (len(data) - 4) % 80, 80):
        word, = struct.unpack_from("<H", data, at + 2)
        offset, length, time = struct.unpack_from("<iii", data, at + 68)
        title = data[at + 4:at + 68]
        heads.append({"category": data[at], "attribute": data[at + 1], "word": word, "title": text_of(title),
                      "title_hex": title.split(b"\0", 1)[0].hex(), "offset": offset, "length": length, "time": time})
    return header, heads


def read_help(data):
    count, = struct.unpack_from("<i", data, 0)
    entries, at = [], 4
    for _ in range(count):
        if at + 72 > len(data):
            break
        offset, length = struct.unpack_from("<ii", data, at + 64)
        entries.append({"title": text_of(data[at:at + 64]), "offset": offset, "length": length,
                        "text": data[offset:offset + length].decode("gb2312")})
        at = offset + length
    return entries


def gif_size(data):
    if data[:6] not in (b"GIF87a", b"GIF89a"):
        return None
    return list(struct.unpack_from("<HH", data, 6))


def config_dirs(data):
    """The DirItems of config.xml (GB2312 text, parsed after decoding)."""
    text = data.decode("gb2312")
    if text.startswith("<?xml"):
        text = text[text.index("?>") + 2:]
    dirs = {}
    for item in ElementTree.fromstring(text).iter("DirItem"):
        value = item.get("Value", "")
        dirs[item.get("Name")] = value[1:] if value.startswith("/") else value
    return dirs


def read_folder(root):
    folder = Folder(root)
    fat = read_fat(folder.read("fat.dat"))
    result = {"system": read_system(folder.read("system.dat")), "fat": fat}
    by_kind = {}
    for item in fat:
        by_kind.setdefault(item["kind"], []).append(item)

    stocks = {}
    code_files = {}
    for item in by_kind.get(0, []):
        records = read_code_records(folder.read(item["path"]))
        code_files.setdefault(str(item["market"]), []).append(
            {"path": item["path"], "first": records[0]["serial"], "last": records[-1]["serial"]})
        for r in records:
            r["market"] = item["market"]
            stocks[r["serial"]] = r
    quote_files = {}
    for item in by_kind.get(1, []):
        quotes = read_quotes(folder.read(item["path"]))
        quote_files.setdefault(str(item["market"]), []).append(
            {"path": item["path"], "first": quotes[0]["serial"], "last": quotes[-1]["serial"]})
        for q in quotes:
            stocks[q["serial"]]["quote"] = q
    ocindex = []
    for item in by_kind.get(2, []):
        ocindex += read_ocindex(folder.read(item["path"]))
    dirs = config_dirs(folder.read("config.xml"))
    fs_cache = {}
    for o in ocindex:
        s = stocks[o["serial"]]
        s["kline_file"] = "HQOUTPUT/%s%s%s.dat" % (dirs["KF"], "sh" if s["market"] == 0 else "sz", s["code"])
        s.update(read_kline(folder.read(s["kline_file"])))
        s["fs_file"] = o["fs_file"]
        fs_path = "HQOUTPUT/%s%s" % (dirs["FS"], o["fs_file"])
        if fs_path not in fs_cache:
            fs_cache[fs_path] = read_time_share(folder.read(fs_path))
        s["minutes"] = fs_cache[fs_path][s["serial"]]
    result["stocks"] = [stocks[k] for k in sorted(stocks)]
    result["ocindex"] = ocindex
    result["code_files"] = code_files
    result["quote_files"] = quote_files
    result["fs_files"] = [{"path": "/" + p, "first": min(v), "last": max(v)} for p, v in sorted(fs_cache.items())]

    indexes, header = {}, None
    for item in by_kind.get(5, []):
        header, heads = read_news_index(folder.read(item["path"]))
        indexes[str(item["market"])] = {"path": item["path"], "headlines": heads}
    articles = {item["path"]: folder.read(item["path"]).decode("gb2312") for item in by_kind.get(4, [])}
    result["news"] = {"header": header, "indexes": indexes, "articles": articles}
    helps = by_kind.get(6, [])
    result["help"] = read_help(folder.read(helps[0]["path"])) if helps else []
    adverts = by_kind.get(7, [])
    if adverts:
        text = folder.read(adverts[0]["path"])
        result["advert"] = {"path": adverts[0]["path"], "text": text.decode("gb2312"), "text_hex": text.hex()}
    pictures = {"/index.gif": gif_size(folder.read("index.gif"))}
    for item in ElementTree.fromstring(folder.read("config.xml").decode("gb2312").split("?>", 1)[1]).iter("PicAdItem"):
        pictures[item.get("path")] = gif_size(folder.read(item.get("path")))
    result["pictures"] = pictures
    files = {}
    for base, _, names in os.walk(root):
        for name in names:
            full = os.path.join(base, name)
            with open(full, "rb") as f:
                data = f.read()
            rel = "/" + os.path.relpath(full, root).replace(os.sep, "/")
            files[rel] = {"size": len(data), "sha256": hashlib.sha256(data).hexdigest()}
    result["files"] = files
    return result


def differences(read, truth, where=""):
    """Where `read` differs from `truth`, for every value `read` holds (truth may hold more)."""
    out = []
    if isinstance(read, dict) and isinstance(truth, dict):
        for key, value in read.items():
            if key not in truth:
                out.append("%s/%s: read %r, not in the record" % (where, key, value))
            else:
                out += differences(value, truth[key], "%s/%s" % (where, key))
    elif isinstance(read, list) and isinstance(truth, list):
        if len(read) != len(truth):
            out.append("%s: %d items read, %d in the record" % (where, len(read), len(truth)))
        for i, (a, b) in enumerate(zip(read, truth)):
            out += differences(a, b, "%s[%d]" % (where, i))
    elif read != truth:
        out.append("%s: read %r, the record has %r" % (where, read, truth))
    return out


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("folder", nargs="?")
    parser.add_argument("--compare")
    parser.add_argument("--quotes")
    args = parser.parse_args(argv)
    if args.quotes:
        with open(args.quotes, "rb") as f:
            json.dump(read_quotes(f.read()), sys.stdout, ensure_ascii=False)
        print()
        return 0
    if not args.folder:
        parser.error("a folder or --quotes FILE")
    result = read_folder(args.folder)
    if args.compare:
        with open(args.compare, encoding="utf-8") as f:
            truth = json.load(f)
        # The record names paths with a leading "/", the directory as the carousel does.
        found = differences(normalise(result), truth)
        for line in found:
            print(line)
        return 1 if found else 0
    json.dump(result, sys.stdout, ensure_ascii=False, indent=1, sort_keys=True)
    print()
    return 0


def normalise(result):
    """Paths with one leading "/"."""
    def slash(p):
        return "/" + p.lstrip("/")
    for item in result["fat"]:
        item["path"] = slash(item["path"])
    for files in list(result["code_files"].values()) + list(result["quote_files"].values()):
        for f in files:
            f["path"] = slash(f["path"])
    for index in result["news"]["indexes"].values():
        index["path"] = slash(index["path"])
    result["news"]["articles"] = {slash(k): v for k, v in result["news"]["articles"].items()}
    if "advert" in result:
        result["advert"]["path"] = slash(result["advert"]["path"])
    return result


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
