#!/usr/bin/python3
"""The application NVRAM region (the simulator's FS-ROOT NVRAM/appmgr.dat), read outside the box.

The region is N sectors of L bytes (65,536 on the simulator). A record starts at a sector
start and takes ceil((size + 32) / L) sectors:
  offset 0: type (1 byte; the application manager's records are type 1),
  offset 1: CRC-32 of the data (4, big-endian; reflected polynomial 0xEDB88320, register from
            0, no final inversion),
  offset 5: size of the data (4, big-endian; 0xFFFFFFFF never valid),
  offset 9: the name's length (1), offset 10: the name, NUL-terminated in 22 bytes,
  offset 32: the data.
The records are found as the box's start-up scan finds them: a sector that does not start a
plausible record is skipped alone, a record whose CRC fails is reported damaged and skipped
whole, and of two valid records with one name (compared without regard to case) only the
first counts.

    app_nvram.py FILE [SECTOR_LENGTH]   prints the records as JSON
    app_nvram.py FILE [SECTOR_LENGTH] --extract NAME OUT   writes a record's data to OUT
"""
import json
import sys

SECTOR_LENGTH = 65536
HEAD = 32
NAME_ROOM = 22


def crc32(data):
    """The region's CRC-32 (zlib's crc32 without its inversions)."""
    import zlib
    return zlib.crc32(data, 0xFFFFFFFF) ^ 0xFFFFFFFF


def scan(region, sector_length=SECTOR_LENGTH):
    """The records of `region` (bytes): dicts with address, sector, sectors, type, name, size,
    crc, valid and, for a counted record, data."""
    records, seen = [], set()
    count = len(region) // sector_length
    index = 0
    while index < count:
        p = index * sector_length
        size = int.from_bytes(region[p + 5:p + 9], "big")
        if region[p] != 1 or size == 0xFFFFFFFF or size > len(region) - p - HEAD:
            index += 1
            continue
        sectors = (size + HEAD + sector_length - 1) // sector_length
        if sectors < 1 or sectors > count - index:
            index += 1
            continue
        raw_name = region[p + 10:p + 10 + NAME_ROOM - 1]
        name = raw_name.split(b"\0", 1)[0].decode("latin-1")
        data = region[p + HEAD:p + HEAD + size]
        stored = int.from_bytes(region[p + 1:p + 5], "big")
        valid = crc32(data) == stored
        record = {"address": p, "sector": index, "sectors": sectors, "type": region[p], "name": name,
                  "size": size, "crc": stored, "valid": valid, "counted": valid and name.lower() not in seen}
        if record["counted"]:
            seen.add(name.lower())
            record["data"] = data
        records.append(record)
        index += sectors
    return records


def main(argv):
    args = argv[1:]
    extract = None
    if "--extract" in args:
        at = args.index("--extract")
        extract = args[at + 1:at + 3]
        args = args[:at]
    if not args or len(args) > 2 or (extract is not None and len(extract) != 2):
        print(__doc__, file=sys.stderr)
        return 2
    with open(args[0], "rb") as f:
        region = f.read()
    records = scan(region, int(args[1]) if len(args) > 1 else SECTOR_LENGTH)
    if extract:
        for r in records:
            if r["counted"] and r["name"].lower() == extract[0].lower():
                with open(extract[1], "wb") as out:
                    out.write(r["data"])
                return 0
        return 1
    for r in records:
        r.pop("data", None)
    print(json.dumps(records, indent=1))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
