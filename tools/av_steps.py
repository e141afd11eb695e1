#!/usr/bin/env python3
"""A/V steps: a transport stream whose picture is one solid colour and whose sound is one tone
per step, and the reading of what a viewer saw and heard back into steps.

  av_steps.py make FFMPEG OUT.ts [--seconds S] [--steps red:500,green:1000,...] [--gop G]
      Writes OUT.ts: 640x360 H.264 at 24 pictures a second with an I-picture every G pictures
      (12: every 0.5 s) and AAC sound at 48 kHz (tones at -6 dBFS); step i lasts S seconds (5 by default), shows
      its colour and plays its tone. A small white square moves along the bottom edge (one
      step of 8 pixels a picture, wrapping), so a frozen picture can be told from a running
      one. Prints the step table as JSON: [{"start": s, "colour": "RRGGBB", "tone": hz}, ...].

  av_steps.py table [--seconds S] [--steps ...]
      Prints the same table without writing anything.

  av_steps.py check [--seconds S] [--steps ...] [--colour RRGGBB] [--audio JSON] [--tolerance HZ]
      Reads a region's mean colour (av_probe's "colour T RRGGBB") and the windows of
      tools/audio_check.py (its JSON on a file or "-" for standard input) and prints
      {"seen": i, "heard": [j, ...], "silent": bool}: the step whose colour is nearest (-1 when
      no colour is within 80 in every channel), the step of each window's dominant frequency
      (-1 for silence or a frequency more than --tolerance Hz, default 5, from every tone) and
      whether the last window is below -50 dBFS.

The default steps: red and 500 Hz, green and 1,000 Hz, blue and 1,500 Hz, yellow and 2,000 Hz.
"""
import argparse
import json
import subprocess
import sys

COLOURS = {"red": 0xFF0000, "green": 0x00FF00, "blue": 0x0000FF, "yellow": 0xFFFF00, "white": 0xFFFFFF,
           "black": 0x000000, "cyan": 0x00FFFF, "magenta": 0xFF00FF}
DEFAULT_STEPS = "red:500,green:1000,blue:1500,yellow:2000"
WIDTH, HEIGHT, RATE = 640, 360, 24
SQUARE = 16
SILENT_DB = -50.0


def steps_of(text):
    out = []
    for item in text.split(","):
        name, _, tone = item.partition(":")
        if name not in COLOURS or not tone.isdigit():
            raise SystemExit("bad step %r (colour:hz, colours %s)" % (item, ", ".join(sorted(COLOURS))))
        out.append((name, int(tone)))
    return out


def table(steps, seconds):
    return [{"start": i * seconds, "colour": "%06X" % COLOURS[name], "tone": tone}
            for i, (name, tone) in enumerate(steps)]


def make(ffmpeg, out, steps, seconds, gop):
    inputs, video, audio = [], [], []
    for i, (name, tone) in enumerate(steps):
        inputs += ["-f", "lavfi", "-i", "color=c=0x%06X:s=%dx%d:r=%d:d=%d" % (COLOURS[name], WIDTH, HEIGHT, RATE, seconds)]
        inputs += ["-f", "lavfi", "-i", "sine=frequency=%d:sample_rate=48000:duration=%d" % (tone, seconds)]
        video.append("[%d:v]" % (2 * i))
        audio.append("[%d:a]" % (2 * i + 1))
    n = len(steps)
    graph = ("%sconcat=n=%d:v=1:a=0[c];" % ("".join(video), n)
             # overlay evaluates its position for every picture with t as the picture's time
             # (drawbox's t is the box's thickness, so a box drawn there would stand still)
             + "color=c=white:s=%dx%d:r=%d[sq];[c][sq]overlay=x='mod(t*%d\\,%d)':y=%d:shortest=1[v];"
             % (SQUARE, SQUARE, RATE, 8 * RATE, WIDTH - SQUARE, HEIGHT - SQUARE - 4)
             + "%sconcat=n=%d:v=0:a=1,volume=4[a]" % ("".join(audio), n))
    subprocess.run([ffmpeg, "-hide_banner", "-loglevel", "error", "-y"] + inputs
                   + ["-filter_complex", graph, "-map", "[v]", "-map", "[a]",
                      "-c:v", "libx264", "-threads", "1", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-g", str(gop),
                      "-keyint_min", str(gop), "-sc_threshold", "0", "-bf", "0",
                      "-c:a", "aac", "-b:a", "128k", "-ar", "48000", "-ac", "2",
                      "-f", "mpegts", out], check=True)


def nearest_colour(rows, colour):
    r, g, b = (colour >> 16) & 255, (colour >> 8) & 255, colour & 255
    best, best_index = None, -1
    for i, row in enumerate(rows):
        c = int(row["colour"], 16)
        d = max(abs(r - ((c >> 16) & 255)), abs(g - ((c >> 8) & 255)), abs(b - (c & 255)))
        if d <= 80 and (best is None or d < best):
            best, best_index = d, i
    return best_index


def heard_step(rows, freq, tolerance):
    if not freq:
        return -1
    for i, row in enumerate(rows):
        if abs(row["tone"] - freq) <= tolerance:
            return i
    return -1


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("command", choices=["make", "table", "check"])
    p.add_argument("paths", nargs="*")
    p.add_argument("--seconds", type=int, default=5)
    p.add_argument("--steps", default=DEFAULT_STEPS)
    p.add_argument("--gop", type=int, default=12)
    p.add_argument("--colour")
    p.add_argument("--audio")
    p.add_argument("--tolerance", type=float, default=5.0)
    a = p.parse_args()
    if a.seconds <= 0 or a.gop <= 0:
        raise SystemExit("--seconds and --gop must be positive")
    rows = table(steps_of(a.steps), a.seconds)
    if a.command == "make":
        if len(a.paths) != 2:
            raise SystemExit("make FFMPEG OUT.ts")
        make(a.paths[0], a.paths[1], steps_of(a.steps), a.seconds, a.gop)
        json.dump(rows, sys.stdout)
    elif a.command == "table":
        json.dump(rows, sys.stdout)
    else:
        result = {"seen": -1, "heard": [], "silent": False}
        if a.colour:
            result["seen"] = nearest_colour(rows, int(a.colour, 16))
        if a.audio:
            report = json.load(sys.stdin if a.audio == "-" else open(a.audio))
            windows = report.get("windows", [])
            result["heard"] = [heard_step(rows, w.get("freq", 0), a.tolerance) if w.get("rms_db", -200) > SILENT_DB else -1
                               for w in windows]
            result["silent"] = bool(windows) and windows[-1].get("rms_db", -200) <= SILENT_DB
        json.dump(result, sys.stdout)
    sys.stdout.write("\n")


if __name__ == "__main__":
    main()
