#!/usr/bin/env python3
"""Writes Standard MIDI Files for the MIDI player's tests.

A tick is one millisecond (480 ticks a quarter note at 480,000 us a quarter). Notes are given
as pitch:start_ms:length_ms; the track ends at --end-ms (or behind the last note).

  midi_writer.py --format 0|1 [--note 69:0:2000 ...] [--end-ms 4000] [--program 0]
                 [--track-length-extra N] -o out.mid
  midi_writer.py out.mid --seconds 60 --steps 500:25 [--program 73]

Format 1 puts the tempo in a track of its own and the notes in a second one. With
--track-length-extra the first track's length field claims N bytes more than it holds (a
damaged file). --steps BASE:STEP plays one note a second, second s at BASE + STEP x s Hz
(the nearest key bent the rest of the way, within the default bend range of two semitones;
the notes take turns on channels 0 and 1 so that a note's release keeps its own pitch), at
full volume and velocity and doubled in unison on channels 2 and 3.
--ffmpeg is taken and ignored, as the media-steps generator passes it to every tool."""
import argparse
import math
import struct


def vlq(value):
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.append(0x80 | (value & 0x7F))
        value >>= 7
    return bytes(reversed(out))


def track(events, end_ms):
    """events: (time_ms, bytes) pairs; an end-of-track event at end_ms."""
    body = b""
    now = 0
    for time_ms, data in sorted(events, key=lambda e: (e[0], e[1][0] & 0xF0 != 0x80)):
        body += vlq(time_ms - now) + data
        now = time_ms
    body += vlq(max(end_ms - now, 0)) + b"\xff\x2f\x00"
    return body


def chunk(kind, body, extra=0):
    return kind + struct.pack(">I", len(body) + extra) + body


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--format", type=int, choices=(0, 1), default=0)
    parser.add_argument("--note", action="append", default=[])
    parser.add_argument("--end-ms", type=int, default=0)
    parser.add_argument("--program", type=int, default=0)
    parser.add_argument("--track-length-extra", type=int, default=0)
    parser.add_argument("-o")
    parser.add_argument("out", nargs="?")
    parser.add_argument("--seconds", type=int, default=0)
    parser.add_argument("--steps")
    parser.add_argument("--ffmpeg")
    args = parser.parse_args()
    target = args.o or args.out
    if not target:
        parser.error("no output file")

    tempo = (0, b"\xff\x51\x03" + struct.pack(">I", 480000)[1:])
    notes = [(0, bytes([0xC0, args.program]))]
    last = 0
    for text in args.note:
        pitch, start, length = (int(v) for v in text.split(":"))
        notes.append((start, bytes([0x90, pitch, 100])))
        notes.append((start + length, bytes([0x80, pitch, 0])))
        last = max(last, start + length)
    if args.steps:
        base, step = (float(v) for v in args.steps.split(":"))
        # Full channel volume and expression and full velocity, and every note sounded twice
        # in unison (channels 0 and 2, or 1 and 3): the steps are heard well above silence.
        for channel in (0, 1, 2, 3):
            if channel:
                notes.append((0, bytes([0xC0 | channel, args.program])))
            notes.append((0, bytes([0xB0 | channel, 7, 127])))
            notes.append((0, bytes([0xB0 | channel, 11, 127])))
        for second in range(args.seconds):
            cents = 1200 * math.log2((base + step * second) / 440.0)
            key = 69 + round(cents / 100)
            bend = max(0, min(16383, 8192 + round((cents - (key - 69) * 100) / 200 * 8192)))
            start = second * 1000
            for channel in (second % 2, second % 2 + 2):
                notes.append((start, bytes([0xE0 | channel, bend & 0x7F, bend >> 7])))
                notes.append((start, bytes([0x90 | channel, key, 127])))
                notes.append((start + 1000, bytes([0x80 | channel, key, 0])))
        last = max(last, args.seconds * 1000)
    end = max(args.end_ms, last)
    if args.format == 0:
        tracks = [track([tempo] + notes, end)]
    else:
        tracks = [track([tempo], end), track(notes, end)]
    out = chunk(b"MThd", struct.pack(">HHH", args.format, len(tracks), 480))
    for i, body in enumerate(tracks):
        out += chunk(b"MTrk", body, args.track_length_extra if i == 0 else 0)
    with open(target, "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
