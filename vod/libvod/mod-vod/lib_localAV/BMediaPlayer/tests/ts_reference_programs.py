#!/usr/bin/env python3
"""Prints the programmes the independent section decoder (ts_reference_dump) finds, in the
order of the PAT, one line each:
   P <pcr_pid>
   S <pid> video<code> -         (the last video stream)
   S <pid> audio<code> <language or und>
   T <pid> <subtitling language or und>
with the media library's codec codes for the stream types and AC-3 descriptors."""
import json
import subprocess
import sys

VIDEO = {0x01: 1, 0x02: 2, 0x1B: 3, 0x42: 4, 0xEA: 8}
AUDIO = {0x03: 1, 0x04: 2, 0x0F: 4, 0x11: 7, 0x80: 14, 0x81: 6, 0x82: 8, 0x83: 24, 0x86: 8}
PRIVATE_AUDIO = {0x6A: 6, 0x7A: 7}

dump = json.loads(subprocess.run([sys.argv[1], sys.argv[2]], check=True, capture_output=True, text=True).stdout)
pmts = {p["pid"]: p for p in dump["pmt"]}
for program in dump["pat"][0]["programs"]:
    if program["number"] == 0:
        continue
    pmt = pmts[program["pid"]]
    print("P", pmt["pcr_pid"])
    video, audio, subtitles = None, [], []
    for s in pmt["streams"]:
        tags = {d["tag"]: d for d in s["descriptors"]}
        lang = tags[0x0A]["languages"][0]["code"] if 0x0A in tags else "und"
        if s["type"] in VIDEO:
            video = f"S {s['pid']} video{VIDEO[s['type']]} -"
        elif s["type"] in AUDIO:
            audio.append(f"S {s['pid']} audio{AUDIO[s['type']]} {lang}")
        elif s["type"] == 0x06:
            sub = bytes.fromhex(tags[0x59]["hex"])[:3].decode() if 0x59 in tags else "und"
            subtitles.append(f"T {s['pid']} {sub}")
            for tag, code in PRIVATE_AUDIO.items():
                if tag in tags:
                    audio.append(f"S {s['pid']} audio{code} {lang}")
                    break
    for line in ([video] if video else []) + audio[:8] + subtitles[:8]:
        print(line)
