#!/usr/bin/env python3
"""Prints the programmes ffprobe finds in a transport stream, one line each:
   P <pcr_pid>
   S <pid> <codec_name> <language or ->
for the streams of that programme, languages taken from the stream list."""
import json
import subprocess
import sys

ffprobe, path = sys.argv[1], sys.argv[2]
out = subprocess.run([ffprobe, "-v", "error", "-of", "json", "-show_programs", "-show_streams", path],
                     check=True, capture_output=True, text=True).stdout
data = json.loads(out)
languages = {int(s["id"], 16): s.get("tags", {}).get("language", "-") for s in data.get("streams", [])}
for program in sorted(data.get("programs", []), key=lambda p: p["program_id"]):
    print("P", program["pcr_pid"])
    for s in program.get("streams", []):
        pid = int(s["id"], 16)
        print("S", pid, s.get("codec_name", "-"), languages.get(pid, "-"))
