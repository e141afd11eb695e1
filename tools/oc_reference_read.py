#!/usr/bin/env python3
"""Reads the object carousel carried on one PID of a transport stream.

A reader of its own, kept apart from the generator so that the two check each other:
it collects the DSM-CC sections of the PID (DownloadServerInitiate and
DownloadInfoIndication in table 0x3B, DownloadDataBlock in 0x3C), rebuilds every module
from its blocks (inflating compressed ones), decodes the BIOP messages and walks the tree
from the service gateway, and lists the stream events of the stream descriptor sections
(table 0x3D). It prints the module table and the object list as JSON; with
--extract DIR it writes the files and directories into DIR.

  oc_reference_read.py STREAM.ts --pid PID [--extract DIR]

Problems (a bad magic, a length past its message, a block number beyond the module) are
listed under "problems" with the module and offset where they were found; the reader goes
on with what it can.
"""

import argparse
import hashlib
import json
import os
import struct
import sys
import zlib


def crc32_mpeg(data):
    crc = 0xFFFFFFFF
    for byte in data:
        crc ^= byte << 24
        for _ in range(8):
            crc = ((crc << 1) ^ 0x04C11DB7) if crc & 0x80000000 else (crc << 1)
            crc &= 0xFFFFFFFF
    return crc


def sections_of(stream, pids):
    """The complete sections of the PIDs in pids (a set the caller may add to while
    reading), in stream order, as (PID, section, byte offset of the packet it starts in)."""
    size = 188
    if len(stream) >= 204 * 2 and stream[0] == 0x47 and stream[204] == 0x47 and stream[188] != 0x47:
        size = 204
    state = {}  # PID -> [buffer, offset of the packet the buffer started in]
    for at in range(0, len(stream) - 187, size):
        packet = stream[at:at + 188]
        if packet[0] != 0x47:
            continue
        pid = (packet[1] & 0x1F) << 8 | packet[2]
        if pid not in pids:
            continue
        unit_start = packet[1] & 0x40
        control = (packet[3] >> 4) & 3
        if not control & 1:
            continue
        pos = 4
        if control & 2:
            pos += 1 + packet[4]
        payload = packet[pos:]
        buffer, start = state.get(pid, (None, 0))
        if unit_start:
            pointer = payload[0]
            if buffer is not None:
                buffer += payload[1:1 + pointer]
                for section, offset in complete(buffer, start):
                    yield pid, section, offset
            buffer = bytearray(payload[1 + pointer:])
            start = at
            state[pid] = (buffer, start)
            for section, offset in complete(buffer, start, keep=True):
                yield pid, section, offset
        elif buffer is not None and not (buffer and buffer[0] == 0xFF):
            buffer += payload
            for section, offset in complete(buffer, start, keep=True):
                yield pid, section, offset


def complete(buffer, offset, keep=False):
    """Takes whole sections off the front of buffer (in place)."""
    while len(buffer) >= 3 and buffer[0] != 0xFF:
        length = 3 + ((buffer[1] & 0x0F) << 8 | buffer[2])
        if len(buffer) < length:
            break
        yield bytes(buffer[:length]), offset
        del buffer[:length]
    if not keep or (buffer and buffer[0] == 0xFF):
        # Stuffing: the rest of the packet carries nothing; the next section starts
        # behind a pointer field.
        buffer.clear()
        buffer.append(0xFF)


def read_dsmcc_header(body):
    protocol, kind, message_id, transaction_id, _, adaptation, length = struct.unpack(">BBHIBBH", body[:12])
    return message_id, transaction_id, body[12 + adaptation:12 + length]


def read_ior(data, at):
    """An IOR at data[at:]: (type, carousel, module, key, association tag, end)."""
    (type_length,) = struct.unpack(">I", data[at:at + 4])
    at += 4
    if at + type_length + 4 > len(data):
        raise Problem("an IOR runs past the message")
    kind = data[at:at + type_length].rstrip(b"\0").decode("latin-1")
    at += type_length
    (profiles,) = struct.unpack(">I", data[at:at + 4])
    at += 4
    found = {"type": kind}
    for _ in range(profiles):
        tag, length = struct.unpack(">II", data[at:at + 8])
        if at + 8 + length > len(data):
            raise Problem("an IOR runs past the message")
        body = data[at + 8:at + 8 + length]
        at += 8 + length
        if tag != 0x49534F06:
            continue
        pos = 2
        for _ in range(body[1]):
            component, clen = struct.unpack(">IB", body[pos:pos + 5])
            cdata = body[pos + 5:pos + 5 + clen]
            pos += 5 + clen
            if component == 0x49534F50:
                carousel, module = struct.unpack(">IH", cdata[:6])
                key_length = cdata[8]
                found.update(carousel=carousel, module=module, key=cdata[9:9 + key_length].hex())
            elif component == 0x49534F40 and cdata[0] > 0:
                found["association_tag"] = struct.unpack(">H", cdata[5:7])[0]
    return found, at


class Problem(Exception):
    pass


def read_message(data, at):
    """One BIOP message at data[at:]: a dict and the offset after it."""
    if data[at:at + 4] != b"BIOP":
        raise Problem("bad magic %r" % bytes(data[at:at + 4]))
    (size,) = struct.unpack(">I", data[at + 8:at + 12])
    end = at + 12 + size
    if end > len(data):
        raise Problem("message size %d past the module" % size)
    pos = at + 12

    def take(n):
        nonlocal pos
        if pos + n > end:
            raise Problem("a length runs past the message")
        out = data[pos:pos + n]
        pos += n
        return out

    key = take(take(1)[0])
    kind = take(struct.unpack(">I", take(4))[0]).rstrip(b"\0").decode("latin-1")
    info = take(struct.unpack(">H", take(2))[0])
    for _ in range(take(1)[0]):
        take(4)
        take(struct.unpack(">H", take(2))[0])
    body = take(struct.unpack(">I", take(4))[0])
    message = {"kind": kind, "key": key.hex(), "size": end - at}
    if kind in ("ste", "str"):
        # DSM::Stream::Info_T, then (ste) the event names; the body's taps, then (ste) the ids.
        ipos = 1 + info[0] + 11
        taps, body_pos = [], 1
        for _ in range(body[0]):
            _, use, tag, selector_length = struct.unpack(">HHHB", body[body_pos:body_pos + 7])
            taps.append({"use": use, "association_tag": tag})
            body_pos += 7 + selector_length
        message["taps"] = taps
        if kind == "ste":
            (count,) = struct.unpack(">H", info[ipos:ipos + 2])
            ipos += 2
            names = []
            for _ in range(count):
                names.append(info[ipos + 1:ipos + 1 + info[ipos]].rstrip(b"\0").decode("latin-1"))
                ipos += 1 + info[ipos]
            ids = [struct.unpack(">H", body[body_pos + 1 + 2 * n:body_pos + 3 + 2 * n])[0]
                   for n in range(body[body_pos])]
            if len(ids) != len(names):
                raise Problem("%d event names but %d ids" % (len(names), len(ids)))
            message["events"] = [{"name": n, "id": i} for n, i in zip(names, ids)]
    elif kind == "fil":
        (length,) = struct.unpack(">I", body[:4])
        if 4 + length > len(body):
            raise Problem("file content past the message")
        message["content"] = body[4:4 + length]
        message["content_size"] = struct.unpack(">Q", info[:8])[0] if len(info) >= 8 else None
    elif kind in ("dir", "srg"):
        bindings = []
        (count,) = struct.unpack(">H", body[:2])
        bpos = 2
        for _ in range(count):
            names = []
            for _ in range(body[bpos]):
                bpos += 1
                id_length = body[bpos]
                if bpos + 1 + id_length > len(body):
                    raise Problem("a binding name runs past the message")
                name = body[bpos + 1:bpos + 1 + id_length]
                bpos += 1 + id_length
                kind_length = body[bpos]
                bpos += kind_length
                names.append(name)
            bpos += 1
            binding_type = body[bpos]
            bpos += 1
            ior, bpos = read_ior(body, bpos)
            (info_length,) = struct.unpack(">H", body[bpos:bpos + 2])
            bpos += 2 + info_length
            if bpos > len(body):
                raise Problem("a binding runs past the message")
            bindings.append({"names": names, "binding_type": binding_type, "ior": ior})
        message["bindings"] = bindings
    return message, end


LINK_POSITIONS = {0: "first", 1: "intermediate", 2: "last"}


def module_info(info):
    """What a BIOP::ModuleInfo says of its module: compression, link and its tap's tag
    (and "problem" when its userInfo length runs past it)."""
    out = {"compressed": False, "link": None, "user_info_tags": [], "tag": None}
    if len(info) < 13:
        return out
    if info[12] > 0 and len(info) >= 19:
        out["tag"] = struct.unpack(">H", info[17:19])[0]
    pos = 13
    for _ in range(info[12]):
        pos += 7 + info[pos + 6]
    if pos >= len(info) or pos + 1 + info[pos] > len(info):
        out["problem"] = "user info length past the module info"
        return out
    user = info[pos + 1:pos + 1 + info[pos]]
    at = 0
    while at + 2 <= len(user):
        tag, length = user[at], user[at + 1]
        body = user[at + 2:at + 2 + length]
        at += 2 + length
        out["user_info_tags"].append(tag)
        if tag == 0x09 and length >= 5:
            out.update(compressed=True, compression_method=body[0],
                       original_size=struct.unpack(">I", body[1:5])[0])
        elif tag == 0x04 and length >= 3:
            out.update(link=LINK_POSITIONS.get(body[0], body[0]), next=struct.unpack(">H", body[1:3])[0])
    return out


def read_psi(section, programs, tags):
    """A PAT adds its programme map PIDs to programs; a PMT maps the component tags
    (stream_identifier 0x52) and association tags (0x14) of its streams to their PIDs."""
    if crc32_mpeg(section) != 0:
        return
    end = len(section) - 4
    if section[0] == 0x00:
        for at in range(8, end - 3, 4):
            number, pmt = struct.unpack(">HH", section[at:at + 4])
            if number:
                programs.add(pmt & 0x1FFF)
    elif section[0] == 0x02:
        at = 12 + ((section[10] & 0x0F) << 8 | section[11])
        while at + 5 <= end:
            es_pid = (section[at + 1] & 0x1F) << 8 | section[at + 2]
            length = (section[at + 3] & 0x0F) << 8 | section[at + 4]
            d, stop = at + 5, min(at + 5 + length, end)
            while d + 2 <= stop:
                tag, dlength = section[d], section[d + 1]
                if tag == 0x52 and dlength >= 1:
                    tags.setdefault(section[d + 2], es_pid)
                elif tag == 0x14 and dlength >= 2:
                    tags.setdefault(struct.unpack(">H", section[d + 2:d + 4])[0], es_pid)
                d += 2 + dlength
            at += 5 + length


def read_dii(message, transaction_id, offset, version, problems):
    """A DownloadInfoIndication: its block size, modules (id -> entry) and private data."""
    dii = {"offset": offset, "transaction_id": transaction_id, "version": version,
           "block_size": struct.unpack(">H", message[4:6])[0], "modules": {}, "private": None}
    (count,) = struct.unpack(">H", message[18:20])
    pos = 20
    for index in range(count + 1):
        if index == count:  # after the modules: the DII's private data
            (private_length,) = struct.unpack(">H", message[pos:pos + 2])
            dii["private"] = message[pos + 2:pos + 2 + private_length].hex()
            break
        module_id, size, module_version, info_length = struct.unpack(">HIBB", message[pos:pos + 8])
        if pos + 8 + info_length > len(message) - 2:
            problems.append({"module": module_id, "problem": "module info length past the message"})
            break
        entry = {"size": size, "version": module_version}
        entry.update(module_info(message[pos + 8:pos + 8 + info_length]))
        if "problem" in entry:
            problems.append({"module": module_id, "problem": entry.pop("problem")})
        dii["modules"][module_id] = entry
        pos += 8 + info_length
    return dii


def read_stream_events(section, offset, events, problems):
    """A stream descriptor section (table 0x3D): its stream_event_descriptors (tag 26),
    each an event id, 31 reserved bits and a 33-bit NPT, then private data."""
    at, end = 8, len(section) - 4
    while at + 2 <= end:
        tag, length = section[at], section[at + 1]
        body = section[at + 2:at + 2 + length]
        if at + 2 + length > end:
            problems.append({"offset": offset, "problem": "a descriptor runs past the stream descriptor section"})
            return
        if tag == 26 and length >= 10:
            (event_id,) = struct.unpack(">H", body[:2])
            npt = (body[5] & 1) << 32 | struct.unpack(">I", body[6:10])[0]
            event = {"event_id": event_id, "npt": npt, "data": body[10:].hex()}
            if not any(e["event"] == event for e in events):
                events.append({"event": event, "offset": offset})
        else:
            problems.append({"offset": offset, "problem": "descriptor tag %d in a stream descriptor section" % tag})
        at += 2 + length


def rebuild(dii, blocks, seen, problems):
    """The modules a DII announces, from the blocks of their versions: the module table
    and the bytes of each whole module (inflated when compressed)."""
    table, data_of = [], {}
    block_size = dii["block_size"]
    for module_id in sorted(dii["modules"]):
        m = dii["modules"][module_id]
        key = (module_id, m["version"])
        count = -(-m["size"] // block_size) if block_size else 0
        for number, length in seen.get(key, []):
            if number >= count:
                problems.append({"module": module_id, "block": number, "problem": "block number beyond the module"})
            elif length > block_size:
                problems.append({"module": module_id, "block": number, "problem": "block longer than blockSize"})
        have = {n: b for n, b in blocks.get(key, {}).items() if n < count and len(b) <= block_size}
        missing = [n for n in range(count) if n not in have]
        if missing:
            problems.append({"module": module_id, "problem": "missing blocks %s" % missing})
            continue
        data = b"".join(have[n] for n in range(count))[:m["size"]]
        # A module announced compressed whose bytes are BIOP messages, not one zlib stream,
        # carries its files compressed one by one.
        files_compressed = m["compressed"] and data[:4] == b"BIOP"
        if m["compressed"] and not files_compressed:
            try:
                data = zlib.decompress(data)
            except zlib.error as e:
                problems.append({"module": module_id, "problem": "does not inflate: %s" % e})
                continue
            if len(data) != m["original_size"]:
                problems.append({"module": module_id, "problem": "inflates to %d bytes, not %d"
                                 % (len(data), m["original_size"])})
        table.append({"id": module_id, "version": m["version"], "size": m["size"], "blocks": count,
                      "compressed": m["compressed"] and not files_compressed,
                      "files_compressed": files_compressed, "original_size": len(data),
                      "original_sha256": hashlib.sha256(data).hexdigest(), "link": m["link"],
                      "user_info_tags": m["user_info_tags"]})
        data_of[module_id] = data
    return table, data_of


def read(stream, pid):
    problems = []
    dsis, diis = [], []
    known = set()    # sections seen before: a repetition adds nothing
    blocks = {}      # (module id, version) -> {block number: bytes}
    seen = {}        # (module id, version) -> [(block number, length)]
    first_block = {}  # (module id, version) -> offset of the packet of its first block
    programs, tags = set(), {}
    events = []      # the stream events of the stream descriptor sections, as first seen
    pids = {pid, 0}

    def take_block(message, offset):
        module_id, version, _, number = struct.unpack(">HBBH", message[:6])
        key = (module_id, version)
        first_block.setdefault(key, offset)
        seen.setdefault(key, []).append((number, len(message) - 6))
        blocks.setdefault(key, {}).setdefault(number, message[6:])

    for section_pid, section, offset in sections_of(stream, pids):
        if section_pid != pid:
            read_psi(section, programs, tags)
            pids.update(programs)
            continue
        if crc32_mpeg(section) != 0:
            problems.append({"offset": offset, "problem": "CRC"})
            continue
        table_id = section[0]
        version = (section[5] >> 1) & 0x1F
        if table_id == 0x3D:
            read_stream_events(section, offset, events, problems)
            continue
        message_id, transaction_id, message = read_dsmcc_header(section[8:-4])
        if table_id == 0x3C and message_id == 0x1003:
            if len(message) < 6:
                problem = {"offset": offset, "problem": "DDB message of %d bytes, shorter than its header"
                           % len(message)}
                if len(message) >= 2:
                    problem["module"] = struct.unpack(">H", message[:2])[0]
                problems.append(problem)
                continue
            take_block(message, offset)
            continue
        if section in known:
            continue
        known.add(section)
        if table_id == 0x3B and message_id == 0x1006:
            ior, _ = read_ior(message, 24)
            dsis.append({"offset": offset, "transaction_id": transaction_id, "version": version, "ior": ior})
        elif table_id == 0x3B and message_id == 0x1002:
            diis.append(read_dii(message, transaction_id, offset, version, problems))

    # Blocks of modules whose tap names another stream of the service.
    tag_of = {m.get("tag") for dii in diis for m in dii["modules"].values()}
    others = {tags[t] for t in tag_of if t in tags and tags[t] != pid}
    if others:
        for _, section, offset in sections_of(stream, set(others)):
            if section[0] == 0x3C and crc32_mpeg(section) == 0:
                message_id, _, message = read_dsmcc_header(section[8:-4])
                if message_id == 0x1003 and len(message) >= 6:
                    take_block(message, offset)

    # Every version of every module any DII announced.
    versions = []
    for dii in diis:
        table, _ = rebuild(dii, blocks, seen, [])
        whole = {m["id"]: m for m in table}
        for module_id, m in sorted(dii["modules"].items()):
            entry = {"id": module_id, "version": m["version"], "size": m["size"],
                     "original_sha256": whole[module_id]["original_sha256"] if module_id in whole else None,
                     "offset": first_block.get((module_id, m["version"]))}
            if entry not in versions:
                versions.append(entry)

    # The carousel as it stands at the end: the last DII and DSI.
    dii = diis[-1] if diis else {"block_size": None, "modules": {}, "private": None, "transaction_id": None}
    for module_id in sorted({k[0] for k in blocks} - set(dii["modules"])):
        if not any(module_id in d["modules"] for d in diis):
            problems.append({"module": module_id, "problem": "blocks without a DII entry"})
    table, data_of = rebuild(dii, blocks, seen, problems)
    modules = dii["modules"]
    files_compressed = {m["id"] for m in table if m["files_compressed"]}
    gateway = dsis[-1] if dsis else None

    # A chain of linked modules carries one run of messages, read from its first module.
    runs = {}
    for module_id, data in data_of.items():
        link = modules[module_id]["link"]
        if link is None:
            runs[module_id] = data
        elif link == "first":
            run, at, visited = bytearray(data), module_id, {module_id}
            while modules[at]["link"] != "last":
                at = modules[at].get("next")
                if at in visited or at not in data_of or modules[at]["link"] not in ("intermediate", "last"):
                    problems.append({"module": module_id, "problem": "broken link chain at %r" % at})
                    run = None
                    break
                visited.add(at)
                run += data_of[at]
            if run is not None:
                runs[module_id] = bytes(run)

    messages = {}
    for module_id, data in runs.items():
        at = 0
        while at < len(data):
            try:
                message, at = read_message(data, at)
            except (Problem, struct.error, IndexError) as e:
                problems.append({"module": module_id, "offset": at, "problem": str(e)})
                break
            message["module"] = module_id
            messages[(module_id, message["key"])] = message

    objects = []
    files = {}
    unsafe = set()  # paths through a name no folder may take

    def is_unsafe(name):
        return (name in (b"", b".", b"..") or b"/" in name or b"\\" in name or b"\0" in name
                or any(c < 0x20 or c == 0x7F for c in name))

    def walk(module_id, key, path, seen, through_unsafe=False):
        message = messages.get((module_id, key))
        if message is None or (module_id, key) in seen:
            problems.append({"module": module_id, "key": key, "problem": "object not found"})
            return
        seen.add((module_id, key))
        if through_unsafe:
            unsafe.add(path)
        entry = {"kind": message["kind"], "key": key, "path": path, "module": module_id, "size": message["size"]}
        if "events" in message:
            entry["events"] = message["events"]
        objects.append(entry)
        if message["kind"] == "fil":
            files[path] = message["content"]
            if module_id in files_compressed:
                try:
                    files[path] = zlib.decompress(message["content"])
                except zlib.error as e:
                    problems.append({"path": path, "problem": "does not inflate: %s" % e})
        for binding in message.get("bindings", []):
            parts = [n[:-1] if n.endswith(b"\0") else n for n in binding["names"]]
            name = b"/".join(parts).decode("utf-8", "surrogateescape")
            ior = binding["ior"]
            walk(ior.get("module"), ior.get("key"), path + "/" + name if path else name, seen,
                 through_unsafe or any(is_unsafe(p) for p in parts))

    if gateway:
        walk(gateway["ior"].get("module"), gateway["ior"].get("key"), "", set())
    else:
        problems.append({"problem": "no DSI"})
    return {
        "dsi_transaction_id": gateway["transaction_id"] if gateway else None,
        "dii_transaction_id": dii["transaction_id"],
        "block_size": dii["block_size"],
        "dii_private_data": dii["private"],
        "modules": table,
        "objects": objects,
        "problems": problems,
        "dsis": [{"offset": d["offset"], "transaction_id": d["transaction_id"], "version": d["version"]}
                 for d in dsis],
        "diis": [{"offset": d["offset"], "transaction_id": d["transaction_id"], "version": d["version"],
                  "module_count": len(d["modules"]),
                  "modules": [{"id": i, "version": m["version"], "size": m["size"]} for i, m in sorted(d["modules"].items())]}
                 for d in diis],
        "module_versions": versions,
        "stream_events": [dict(e["event"], offset=e["offset"]) for e in events],
        "module_pids": [{"id": i, "pid": tags.get(m.get("tag"), pid) if tags.get(m.get("tag")) in others else pid}
                        for i, m in sorted(modules.items())],
    }, files, unsafe


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("stream")
    parser.add_argument("--pid", required=True, type=lambda s: int(s, 0))
    parser.add_argument("--extract")
    args = parser.parse_args()
    with open(args.stream, "rb") as f:
        stream = f.read()
    result, files, unsafe = read(stream, args.pid)
    if args.extract:
        root = os.path.realpath(args.extract)
        for obj in result["objects"]:
            if obj["path"] in unsafe:
                result["problems"].append({"path": obj["path"], "problem": "a name no folder takes, not written"})
                continue
            target = os.path.realpath(os.path.join(root, obj["path"]))
            if target != root and not target.startswith(root + os.sep):
                result["problems"].append({"path": obj["path"], "problem": "outside the folder, not written"})
                continue
            if obj["kind"] in ("dir", "srg"):
                os.makedirs(target, exist_ok=True)
            elif obj["kind"] == "fil":
                with open(target, "wb") as f:
                    f.write(files[obj["path"]])
    json.dump(result, sys.stdout, indent=1)
    sys.stdout.write("\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
