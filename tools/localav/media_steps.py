#!/usr/bin/env python3
"""Writes the local player's test files from one source, so that the second shown and heard
can be read back from the picture's colour and the tone's pitch:

    media_steps.py FFMPEG OUTDIR [SECONDS] NAME...

The picture is colour_steps.py's (one flat colour per second from its table); the sound a
sine whose frequency is 500 Hz + 25 Hz x second. Each NAME is one row of CONTAINERS below and
becomes OUTDIR/NAME (its extension tells the container). The colour table and the tone of each
second are written to OUTDIR/steps.json: {"colours": [0xRRGGBB...], "tones": [Hz...]}."""
import json
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
BASE_HZ = 500
STEP_HZ = 25

H264 = ["-c:v", "libx264", "-threads", "1", "-preset", "veryfast", "-g", "25", "-bf", "0", "-pix_fmt", "yuv420p"]
MPEG2 = ["-c:v", "mpeg2video", "-threads", "1", "-g", "12", "-bf", "0", "-q:v", "2"]
# The encoder options of each file by name; the audio-only ones (AUDIO_ONLY) keep only the tone.
CONTAINERS = {
    "steps.mp4": H264 + ["-c:a", "aac", "-b:a", "128k", "-movflags", "+faststart"],
    "steps.m4a": ["-c:a", "aac", "-b:a", "128k"],
    "steps.ts": MPEG2 + ["-c:a", "mp2", "-b:a", "192k", "-f", "mpegts"],
    "steps_h264.ts": H264 + ["-c:a", "aac", "-b:a", "128k", "-f", "mpegts"],
    "steps.mkv": H264 + ["-c:a", "aac", "-b:a", "128k", "-fflags", "+bitexact", "-f", "matroska"],
    "steps.flv": H264 + ["-c:a", "aac", "-b:a", "128k", "-flvflags", "add_keyframe_index", "-f", "flv"],
    "steps.avi": ["-c:v", "mpeg4", "-threads", "1", "-g", "25", "-bf", "0", "-q:v", "3", "-c:a", "libmp3lame", "-b:a", "192k", "-f", "avi"],
    "steps.vob": MPEG2 + ["-c:a", "ac3", "-b:a", "192k", "-ar", "48000", "-f", "vob"],
    "steps_mp2.vob": MPEG2 + ["-c:a", "mp2", "-b:a", "192k", "-ar", "48000", "-f", "vob"],
    "steps_lpcm.vob": MPEG2 + ["-c:a", "pcm_dvd", "-ar", "48000", "-f", "vob"],
    "steps.wav": ["-c:a", "pcm_s16le"],
    "steps.mp3": ["-c:a", "libmp3lame", "-b:a", "192k", "-f", "mp3"],
    "steps.aac": ["-c:a", "aac", "-b:a", "192k", "-f", "adts"],
    "steps.wmv": ["-c:v", "wmv2", "-g", "25", "-q:v", "3", "-c:a", "wmav2", "-b:a", "128k", "-f", "asf"],
    "steps.wma": ["-c:a", "wmav2", "-b:a", "128k", "-f", "asf"],
    "steps.flac": ["-c:a", "flac", "-compression_level", "5"],
    "steps.ape": ["-f", "s16le"],  # raw samples, then written by ape_writer.py
    "steps.rm": ["-c:v", "rv20", "-g", "25", "-q:v", "3", "-c:a", "ac3", "-b:a", "192k", "-f", "rm"],
    "steps.ogg": ["-c:a", "libvorbis", "-q:a", "4", "-fflags", "+bitexact", "-f", "ogg"],
    # M2TS (192-byte units): the programme reader of M2TS files takes the Blu-ray audio codecs.
    "steps.m2ts": H264 + ["-c:a", "ac3", "-b:a", "192k", "-mpegts_m2ts_mode", "1", "-f", "mpegts"],
    # A small WAV (mono, 16 kHz) that the box tests' UI image carries as ui://sounds/steps.wav.
    "steps_ui.wav": ["-ac", "1", "-ar", "16000", "-c:a", "pcm_s16le"],
    # A transport stream of MPEG audio alone (stream type 0x03).
    "steps_audio.ts": ["-c:a", "mp2", "-b:a", "192k", "-ar", "48000", "-f", "mpegts"],
}
# A video CD stream (MPEG-1 352x288 and MP2 in 2,324-byte packs) and its CD-XA ".dat" copy.
VCD = ["-c:v", "mpeg1video", "-threads", "1", "-s", "352x288", "-r", "25", "-g", "12", "-bf", "0", "-q:v", "2", "-c:a", "mp2",
       "-b:a", "224k", "-ar", "44100", "-packetsize", "2324", "-f", "vcd"]
CONTAINERS.update({"steps_vcd.mpg": VCD, "steps.dat": VCD})

AUDIO_ONLY = {"steps.m4a", "steps.wav", "steps_ui.wav", "steps.mp3", "steps.aac", "steps.wma", "steps.flac", "steps.ape",
              "steps.ogg", "steps_audio.ts"}
# Files ffmpeg cannot write: its raw samples go through our own writer.
WRITERS = {"steps.ape": ["ape_writer.py", "--channels", "2", "--rate", "44100", "--level", "1000",
                         "--frame-blocks", "73728"]}
WRITERS["steps.dat"] = ["cdxa_wrap.py"]

# Files ffmpeg writes that our tool then rewrites: TOOL ARGS... IN OUT (ffmpeg's RealMedia gets the
# INDX chunk its seeks go through).
REWRITERS = {"steps.rm": ["rm_tool.py", "append-index"]}

# Files made by a generator of ours instead of from the steps: TOOL ARGS..., run as
# TOOL OUT --seconds SECONDS --ffmpeg FFMPEG ARGS... No encoder writes VC-1, so its transport
# stream holds synthetic pictures that do not decode (and a plain tone): a file for the
# player's events and state, not for the picture and sound.
GENERATED = {"steps_vc1.ts": ["vc1_synth.py", "--size", "1280x720", "--audio"],
             # A MIDI song of the tone steps: a flute note a second, bent to the second's pitch.
             "steps.mid": ["midi_writer.py", "--steps", "%d:%d" % (BASE_HZ, STEP_HZ), "--program", "73"]}

# Files cut from another row's file: the first share of its bytes. A Matroska file cut so
# loses the Cues ffmpeg writes at its end, and its last cluster ends short.
CUT = {"steps_cut.mkv": ("steps.mkv", 0.9)}


def tone(second):
    return BASE_HZ + STEP_HZ * second


def main():
    if len(sys.argv) < 4:
        raise SystemExit(__doc__)
    ffmpeg, out = sys.argv[1], sys.argv[2]
    rest = sys.argv[3:]
    seconds = int(rest.pop(0)) if rest and rest[0].isdigit() else 40
    unknown = [n for n in rest if n not in CONTAINERS and n not in CUT and n not in GENERATED]
    if unknown:
        raise SystemExit("unknown files: %s" % " ".join(unknown))
    os.makedirs(out, exist_ok=True)
    with tempfile.TemporaryDirectory() as work:
        picture = os.path.join(work, "picture.ts")
        made = subprocess.run([sys.executable, os.path.join(HERE, "colour_steps.py"), ffmpeg, picture, str(seconds)],
                              check=True, stdout=subprocess.PIPE, text=True)
        colours = json.loads(made.stdout)
        # The frequency steps each whole second; the phase is kept continuous across the steps.
        phase = "2*PI*(%d*t+%d*(floor(t)*(t-floor(t))+floor(t)*(floor(t)-1)/2))" % (BASE_HZ, STEP_HZ)
        sine = "aevalsrc=0.5*sin(%s):s=44100:d=%d" % (phase, seconds)
        def encode(name, target):
            subprocess.run([ffmpeg, "-hide_banner", "-loglevel", "error", "-y", "-i", picture, "-f", "lavfi", "-i", sine,
                            ] + ([] if name in AUDIO_ONLY else ["-map", "0:v"]) + ["-map", "1:a", "-t", str(seconds), "-ac", "2"] + CONTAINERS[name] + [target],
                           check=True)

        for name in rest:
            target = os.path.join(out, name)
            if name in GENERATED:
                tool, *options = GENERATED[name]
                subprocess.run([sys.executable, os.path.join(HERE, tool), target, "--seconds", str(seconds),
                                "--ffmpeg", ffmpeg] + options, check=True)
            elif name in CUT:
                source, share = CUT[name]
                whole = os.path.join(work, source)
                encode(source, whole)
                with open(whole, "rb") as f:
                    data = f.read()
                with open(target, "wb") as f:
                    f.write(data[:int(len(data) * share)])
            elif name in WRITERS:
                raw = os.path.join(work, name + ".raw")
                encode(name, raw)
                tool, *options = WRITERS[name]
                subprocess.run([sys.executable, os.path.join(HERE, tool), raw, target] + options, check=True)
            elif name in REWRITERS:
                made = os.path.join(work, name)
                encode(name, made)
                tool, *options = REWRITERS[name]
                subprocess.run([sys.executable, os.path.join(HERE, tool)] + options + [made, target], check=True)
            else:
                encode(name, target)
    with open(os.path.join(out, "steps.json"), "w") as f:
        json.dump({"colours": colours, "tones": [tone(s) for s in range(seconds)]}, f)
        f.write("\n")


if __name__ == "__main__":
    main()
