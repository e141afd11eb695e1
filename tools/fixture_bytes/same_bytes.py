#!/usr/bin/env python3
"""Makes one test fixture of each kind twice, once on one core (taskset -c 0) and once on all
cores, and compares the two byte for byte: an encoder that picks its thread count from the
machine, a muxer that writes a random or wall-clock field, or a tool that reads the clock
gives other bytes on another machine and fails here.

    same_bytes.py --ffmpeg FFMPEG --ts-sections TS_SECTIONS --source SOURCE_DIR WORK_DIR

Each kind is one command line as the tests and the fixture tools write it (small sizes);
{out} stands for the file it writes. Prints one line a kind; exits 1 when any differ."""
import argparse
import filecmp
import os
import shutil
import subprocess
import sys

BARS = ["-f", "lavfi", "-i", "smptebars=size=352x288:rate=25", "-f", "lavfi", "-i",
        "sine=frequency=1000:sample_rate=48000", "-t", "2"]
PATTERN = ["-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-f", "lavfi", "-i",
           "sine=frequency=440:sample_rate=48000", "-t", "2"]


def kinds(args):
    ff = [args.ffmpeg, "-hide_banner", "-loglevel", "error", "-nostdin", "-y"]
    tools = os.path.join(args.source, "tools")
    py = [sys.executable]
    return {
        "mpeg2video+mp2.ts": ff + BARS + ["-c:v", "mpeg2video", "-threads", "1", "-g", "12", "-b:v", "1M",
                                          "-c:a", "mp2", "-f", "mpegts", "{out}"],
        "libx264+aac.ts": ff + PATTERN + ["-c:v", "libx264", "-threads", "1", "-preset", "ultrafast", "-g", "25",
                                          "-pix_fmt", "yuv420p", "-c:a", "aac", "-f", "mpegts", "{out}"],
        "vcd.mpg": ff + PATTERN + ["-c:v", "mpeg1video", "-threads", "1", "-b:v", "1150k", "-bf", "2", "-g", "12",
                                   "-c:a", "mp2", "-ar", "44100", "-packetsize", "2324", "-f", "vcd", "{out}"],
        # The program-stream seek test's stream: a fixed count of slice threads.
        "mpeg2video+ac3.vob": ff + PATTERN + ["-c:v", "mpeg2video", "-threads", "15", "-g", "12", "-b:v", "3M",
                                              "-c:a", "ac3", "-f", "vob", "{out}"],
        "mpeg4+mp3.avi": ff + PATTERN + ["-c:v", "mpeg4", "-threads", "1", "-bf", "0", "-c:a", "libmp3lame",
                                         "-f", "avi", "{out}"],
        "mjpeg+pcm.avi": ff + PATTERN + ["-c:v", "mjpeg", "-threads", "1", "-c:a", "pcm_s16le", "-f", "avi", "{out}"],
        "h264+aac.mkv": ff + PATTERN + ["-c:v", "libx264", "-threads", "1", "-c:a", "aac", "-fflags", "+bitexact",
                                        "-f", "matroska", "{out}"],
        "h264+aac.mp4": ff + PATTERN + ["-c:v", "libx264", "-threads", "1", "-preset", "ultrafast", "-c:a", "aac",
                                        "-f", "mp4", "{out}"],
        "vorbis.ogg": ff + ["-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=44100:duration=1", "-c:a",
                            "libvorbis", "-fflags", "+bitexact", "-flags:a", "+bitexact", "-f", "ogg", "{out}"],
        "hls cut": ff + PATTERN + ["-c:v", "libx264", "-threads", "1", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                                   "-g", "25", "-c:a", "aac", "-f", "hls", "-hls_time", "1", "-hls_list_size", "0",
                                   "-hls_segment_filename", "{out}.%d.ts", "{out}"],
        "colour steps (colour_steps.py)": py + [os.path.join(tools, "localav", "colour_steps.py"), args.ffmpeg,
                                                "{out}", "3"],
        "media steps (media_steps.py)": py + [os.path.join(tools, "localav", "media_steps.py"), args.ffmpeg, "{out}",
                                              "3", "steps.mp4", "steps.mkv", "steps.avi", "steps_vcd.mpg",
                                              "steps.ogg", "steps.wmv"],
        "A/V steps (av_steps.py)": py + [os.path.join(tools, "av_steps.py"), "make", args.ffmpeg, "{out}",
                                         "--seconds", "2"],
        "sections and A/V (ts_sections)": [args.ts_sections, "--description",
                                           os.path.join(tools, "ts_sections", "fixtures", "carousel_embedded_av.json"),
                                           "--out", "{out}", "--sidecar", "{out}.sidecar.json"],
        "TV streams (make-tv-fixtures)": py + [os.path.join(tools, "make-tv-fixtures"), "{out}", "--ts-sections",
                                               args.ts_sections, "--ffmpeg", args.ffmpeg, "--seconds", "2",
                                               "--now", "2026-01-02T03:04:05"],
        "sox tone": ["sox", "-R", "-n", "-r", "44100", "-c", "1", "-b", "16", "{out}.wav", "synth", "0.2",
                     "whitenoise", "vol", "0.5"],
    }


def run(command, out, one_core):
    line = [part.replace("{out}", out) for part in command]
    if one_core:
        line = ["taskset", "-c", "0"] + line
    return subprocess.run(line, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)


def same_tree(a, b):
    """Whether the folders a and b hold the same files with the same bytes."""
    compare = filecmp.dircmp(a, b)
    if compare.left_only or compare.right_only or compare.funny_files:
        return False
    _, mismatch, errors = filecmp.cmpfiles(a, b, compare.common_files, shallow=False)
    return not mismatch and not errors and all(same_tree(os.path.join(a, d), os.path.join(b, d))
                                               for d in compare.common_dirs)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--ffmpeg", required=True)
    parser.add_argument("--ts-sections", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("work")
    args = parser.parse_args()
    if shutil.which("taskset") is None:
        print("same_bytes: taskset is missing")
        return 1
    failed = 0
    shutil.rmtree(args.work, ignore_errors=True)
    for index, (name, command) in enumerate(kinds(args).items()):
        folders = [os.path.join(args.work, "%02d" % index, side) for side in ("one-core", "all-cores")]
        results = []
        for folder, one_core in zip(folders, (True, False)):
            os.makedirs(folder)
            results.append(run(command, os.path.join(folder, "fixture"), one_core))
        if any(r.returncode != 0 for r in results):
            print("%-34s FAILED to make: %s" % (name, " / ".join(r.stderr.strip()[-300:] for r in results)))
            failed += 1
        elif not same_tree(*folders):
            print("%-34s DIFFERS between one core and all cores" % name)
            failed += 1
        else:
            print("%-34s same bytes" % name)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
