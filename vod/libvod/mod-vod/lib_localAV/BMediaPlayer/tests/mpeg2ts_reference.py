#!/usr/bin/env python3
"""What ffprobe finds in a transport stream, in the lines the MPEG-2 TS player tests compare.

  info FILE     V <pid> <codec> <width> <height> <aspect code> <frame rate>
                A <pid> <codec> <language or und>     (streams of the first programme with video)
                D <video duration in ms>
  packets FILE  <byte position> <pts 90 kHz> <1 for a key frame>   (video packets in file order)
  cut FILE OUT PIDS...   OUT: FILE with the packets of the given PIDs turned into null packets
  retype FILE OUT FROM TO   OUT: FILE with PMT stream_type FROM written as TO (CRC mended)
"""
import json
import os
import subprocess
import sys

# The section CRC of the local-player tools (the subtitle stream injector).
sys.dont_write_bytecode = True  # nothing is written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../../../../tools/localav"))
from ts_pes_inject import crc32_mpeg  # noqa: E402

# aspect_ratio_information by display aspect ratio; square samples otherwise are code 1.
ASPECTS = {"4:3": 2, "16:9": 3, "221:100": 4}


def probe(ffprobe, path, *args):
    out = subprocess.run([ffprobe, "-v", "error", "-of", "json", *args, path], check=True, capture_output=True,
                         text=True).stdout
    return json.loads(out)


def aspect(stream):
    if stream.get("display_aspect_ratio") in ASPECTS:
        return ASPECTS[stream["display_aspect_ratio"]]
    return 1 if stream.get("sample_aspect_ratio") == "1:1" else 0


def info(ffprobe, path):
    data = probe(ffprobe, path, "-show_programs", "-show_streams")
    streams = {int(s["id"], 16): s for s in data.get("streams", [])}
    programs = sorted(data.get("programs", []), key=lambda p: p["program_id"])
    chosen = None
    for program in programs:
        if any(s.get("codec_type") == "video" and s.get("width", 0) > 0 for s in program.get("streams", [])):
            chosen = program
            break
    lines = []
    for s in (chosen or {}).get("streams", []):
        s = streams[int(s["id"], 16)]
        pid = int(s["id"], 16)
        if s["codec_type"] == "video":
            num, den = (int(x) for x in s["r_frame_rate"].split("/"))
            lines.append("V %d %s %d %d %d %d" % (pid, s["codec_name"], s["width"], s["height"],
                                                   aspect(s), num // den))
            lines.append("D %d" % round(float(s["duration"]) * 1000))
        elif s["codec_type"] == "audio":
            lines.append("A %d %s %s" % (pid, s["codec_name"], s.get("tags", {}).get("language", "und")))
    print("\n".join(lines))


def packets(ffprobe, path):
    data = probe(ffprobe, path, "-select_streams", "v:0", "-show_entries", "packet=pos,pts,flags")
    for p in data.get("packets", []):
        if "pts" in p and "pos" in p:
            print(p["pos"], p["pts"], 1 if p.get("flags", "").startswith("K") else 0)


def cut(path, out, pids):
    data = bytearray(open(path, "rb").read())
    for at in range(0, len(data) - 187, 188):
        if data[at] == 0x47 and (((data[at + 1] & 0x1F) << 8) | data[at + 2]) in pids:
            data[at + 1] = 0x1F
            data[at + 2] = 0xFF
    open(out, "wb").write(data)


def retype(path, out, old, new):
    data = bytearray(open(path, "rb").read())
    for at in range(0, len(data) - 187, 188):
        if data[at] != 0x47 or (((data[at + 1] & 0x1F) << 8) | data[at + 2]) != 0x1000 or not data[at + 1] & 0x40:
            continue
        start = at + 4 + (1 + data[at + 4] + data[at + 5] if (data[at + 3] & 0x30) == 0x30 else 0)
        section = start + 1 + data[start]
        if data[section] != 0x02:
            continue
        length = ((data[section + 1] & 0x0F) << 8) | data[section + 2]
        end = section + 3 + length - 4
        entry = section + 12 + (((data[section + 10] & 0x0F) << 8) | data[section + 11])
        while entry + 5 <= end:
            if data[entry] == old:
                data[entry] = new
            entry += 5 + (((data[entry + 3] & 0x0F) << 8) | data[entry + 4])
        data[end:end + 4] = crc32_mpeg(data[section:end]).to_bytes(4, "big")
    open(out, "wb").write(data)


if __name__ == "__main__":
    mode = sys.argv[1]
    if mode == "info":
        info(sys.argv[2], sys.argv[3])
    elif mode == "packets":
        packets(sys.argv[2], sys.argv[3])
    elif mode == "cut":
        cut(sys.argv[2], sys.argv[3], {int(p, 0) for p in sys.argv[4:]})
    elif mode == "retype":
        retype(sys.argv[2], sys.argv[3], int(sys.argv[4], 0), int(sys.argv[5], 0))
