#!/usr/bin/python3
"""Looks at raw PCM that the box played (SDL's disk audio driver writes 16-bit signed
little-endian stereo at 44100 Hz) and reports, as JSON on standard output:

  duration      seconds of audio in the file (after --start/--end)
  rms_db        the RMS level of the whole range in dBFS (-inf for digital silence: -200)
  windows       per window: start (s), rms_db, freq (the dominant frequency by FFT, Hz, 0 for
                silence) and peaks (the strongest --peaks spectral peaks as [Hz, dBFS])
  onsets        start times (s) of tone bursts: where the level of 5 ms blocks rises above
                --threshold dBFS after at least --gap seconds below it
  offsets       where each burst falls below the threshold again

Usage: audio_check.py FILE [--rate 44100] [--channels 2] [--channel mix|left|right]
                           [--start S] [--end S] [--window S] [--peaks N]
                           [--threshold DB] [--gap S]
"""
import argparse
import json
import math
import sys

import numpy as np

SILENCE_DB = -200.0


def db(value):
    return 20.0 * math.log10(value) if value > 0 else SILENCE_DB


def rms_db(samples):
    if samples.size == 0:
        return SILENCE_DB
    return db(float(np.sqrt(np.mean(np.square(samples)))))


def spectrum_peaks(samples, rate, count):
    """The strongest `count` local maxima of the windowed spectrum, refined by parabolic
    interpolation, as [frequency, level in dBFS of a sine of that amplitude]."""
    n = samples.size
    if n < 16 or not np.any(samples):
        return []
    window = np.hanning(n)
    spectrum = np.abs(np.fft.rfft(samples * window))
    # A full-scale sine gives a peak of n/2 * mean(window) = n/4 with a Hann window.
    scale = n * np.mean(window) / 2.0
    mags = spectrum / scale
    candidates = [i for i in range(1, len(mags) - 1) if mags[i] >= mags[i - 1] and mags[i] > mags[i + 1]]
    candidates.sort(key=lambda i: mags[i], reverse=True)
    peaks = []
    for i in candidates:
        if len(peaks) >= count:
            break
        a, b, c = (math.log(max(m, 1e-12)) for m in (mags[i - 1], mags[i], mags[i + 1]))
        denom = a - 2 * b + c
        shift = 0.5 * (a - c) / denom if denom != 0 else 0.0
        freq = (i + shift) * rate / n
        level = math.exp(b - 0.25 * (a - c) * shift)
        # Skip the shoulders of a peak already taken.
        if any(abs(freq - f) < 4 * rate / n for f, _ in peaks):
            continue
        peaks.append([round(freq, 3), round(db(level), 2)])
    return peaks


def bursts(samples, rate, threshold, gap):
    block = max(1, int(rate * 0.005))
    count = samples.size // block
    onsets, offsets = [], []
    quiet_blocks = int(math.ceil(gap / 0.005))
    below = quiet_blocks  # the file starts as if after a gap
    loud = False
    for k in range(count):
        level = rms_db(samples[k * block:(k + 1) * block])
        if level > threshold:
            if not loud and below >= quiet_blocks:
                onsets.append(round(k * block / rate, 4))
            if not loud and below < quiet_blocks and offsets:
                offsets.pop()  # a short dip inside one burst
            loud = True
            below = 0
        else:
            if loud:
                offsets.append(round(k * block / rate, 4))
            loud = False
            below += 1
    if loud:
        offsets.append(round(count * block / rate, 4))
    return onsets, offsets


def main(argv):
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("file")
    p.add_argument("--rate", type=int, default=44100)
    p.add_argument("--channels", type=int, default=2)
    p.add_argument("--channel", choices=["mix", "left", "right"], default="mix")
    p.add_argument("--start", type=float, default=0.0)
    p.add_argument("--end", type=float, default=None)
    p.add_argument("--window", type=float, default=0.5)
    p.add_argument("--peaks", type=int, default=1)
    p.add_argument("--threshold", type=float, default=-50.0)
    p.add_argument("--gap", type=float, default=0.05)
    args = p.parse_args(argv)

    raw = np.fromfile(args.file, dtype="<i2")
    frames = raw.size // args.channels
    data = raw[: frames * args.channels].reshape(frames, args.channels).astype(np.float64) / 32768.0
    if args.channel == "left" or args.channels == 1:
        samples = data[:, 0]
    elif args.channel == "right":
        samples = data[:, 1]
    else:
        samples = data.mean(axis=1)
    first = int(args.start * args.rate)
    last = frames if args.end is None else min(frames, int(args.end * args.rate))
    samples = samples[first:max(first, last)]

    size = max(16, int(args.window * args.rate))
    windows = []
    for at in range(0, samples.size, size):
        part = samples[at:at + size]
        if part.size < size // 2:
            break
        peaks = spectrum_peaks(part, args.rate, args.peaks)
        windows.append({
            "start": round(args.start + at / args.rate, 4),
            "rms_db": round(rms_db(part), 2),
            "freq": peaks[0][0] if peaks else 0.0,
            "peaks": peaks,
        })
    onsets, offsets = bursts(samples, args.rate, args.threshold, args.gap)
    report = {
        "duration": round(samples.size / args.rate, 4),
        "rms_db": round(rms_db(samples), 2),
        "windows": windows,
        "onsets": [round(args.start + t, 4) for t in onsets],
        "offsets": [round(args.start + t, 4) for t in offsets],
    }
    json.dump(report, sys.stdout)
    sys.stdout.write("\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
