#!/usr/bin/env python3
"""Writes the GIF fixtures of the decoders' tests into a directory.

gifsicle assembles animations (loop counts, delays, disposals, interlacing, transparency)
from frames that Pillow draws; ImageMagick's `convert -coalesce` gives each animation's
frames as shown (RGBA bytes, canvas size). Files gifsicle cannot make (a GIF87a placement,
disposal 4, code sizes 11 and 12, early end codes, a frame wider than the canvas, a huge
declared screen) are written here, with an LZW encoder that only emits single pixels.

coalesce.txt, one animation a line: <gif> <frames> <width> <height> (frames in
<gif>.<n>.rgba)
"""
import os
import struct
import subprocess
import sys

from PIL import Image

out, convert, gifsicle = sys.argv[1], sys.argv[2], sys.argv[3]
os.makedirs(out, exist_ok=True)


def path(name):
    return os.path.join(out, name)


def frame_gif(name, w, h, colour, transparent_box=None, size=None):
    """A palette frame: a gradient in `colour`, with an optional transparent box."""
    img = Image.new("RGB", (w, h))
    px = img.load()
    for y in range(h):
        for x in range(w):
            k = (x * 5 + y * 3) % 64
            px[x, y] = tuple(min(255, c + k) for c in colour)
    img = img.quantize(63)
    if transparent_box:
        x0, y0, x1, y1 = transparent_box
        pal = img.getpalette()[: 64 * 3] + [0, 0, 0] * 192
        img.putpalette(pal)
        q = img.load()
        for y in range(y0, y1):
            for x in range(x0, x1):
                q[x, y] = 63
        img.save(path(name), transparency=63)
    else:
        img.save(path(name))


def run(args):
    subprocess.run(args, check=True)


def gifsicle_make(name, args):
    with open(path(name), "wb") as f:
        subprocess.run([gifsicle] + args, check=True, stdout=f)


# Frames.
frame_gif("f0.gif", 40, 30, (200, 30, 30))
frame_gif("f1.gif", 20, 12, (30, 200, 30), transparent_box=(4, 3, 10, 8))
frame_gif("f2.gif", 16, 16, (30, 30, 200))
frame_gif("f3.gif", 10, 22, (200, 200, 30), transparent_box=(0, 0, 5, 5))
frame_gif("big.gif", 64, 48, (90, 120, 200))

coalesce = []


def compare(name):
    frames = Image.open(path(name)).n_frames
    run([convert, path(name), "-coalesce", "+adjoin", "-depth", "8", "RGBA:" + path(name) + ".%d.rgba"])
    w, h = Image.open(path(name)).size
    coalesce.append("%s %d %d %d" % (name, frames, w, h))


# An animation: loop 3, delays 0, 1, 2 and 5 hundredths, disposals none, background,
# previous and none, frames placed inside the canvas, the second interlaced.
gifsicle_make("anim.gif", [
    "--loopcount=3",
    "--delay=0", "--disposal=1", path("f0.gif"),
    "--delay=1", "--disposal=background", "--position=5,4", "--interlace", path("f1.gif"),
    "--delay=2", "--disposal=previous", "--position=20,10", "--no-interlace", path("f2.gif"),
    "--delay=5", "--disposal=none", "--position=28,6", path("f3.gif"),
])
compare("anim.gif")
# Disposal background of a frame covering the canvas, then a smaller frame.
gifsicle_make("cover.gif", [
    "--loopcount=forever",
    "--disposal=background", path("f0.gif"),
    "--disposal=none", "--position=3,3", path("f1.gif"),
    "--position=0,0", path("f2.gif"),
])
compare("cover.gif")
# A still interlaced picture.
gifsicle_make("interlaced.gif", ["--interlace", path("big.gif")])
compare("interlaced.gif")
# A noisy interlaced picture whose first pass spans many data sub-blocks.
noisy = Image.new("RGB", (200, 160))
npx = noisy.load()
for y in range(160):
    for x in range(200):
        v = (x * 7919 + y * 104729 + (x * y) % 97) % 251
        npx[x, y] = (v, (v * 3) % 256, (v * 7) % 256)
noisy.quantize(64).save(path("noisy_src.gif"))
gifsicle_make("noisy.gif", ["--interlace", path("noisy_src.gif")])
# A still without a loop extension.
gifsicle_make("still.gif", [path("f2.gif")])
compare("still.gif")

with open(path("coalesce.txt"), "w") as f:
    f.write("\n".join(coalesce) + "\n")


# ---- Written here ------------------------------------------------------------------------

def lzw(indices, min_size, early_end_at=None):
    """Codes that each carry one pixel, with the code size following the table a reader
    builds; an end code in the middle when asked (a GIF89a reader takes it as a code)."""
    clear, end = 1 << min_size, (1 << min_size) + 1
    size, next_free, first = min_size + 1, clear + 2, True
    codes = [(clear, size)]

    def emitted():
        nonlocal size, next_free, first
        if first:
            first = False
            return
        if next_free < 4096:
            next_free += 1
            if next_free & ((1 << size) - 1) == 0 and next_free < 4096:
                size += 1

    for i, p in enumerate(indices):
        if next_free >= 4094:
            codes.append((clear, size))
            size, next_free, first = min_size + 1, clear + 2, True
        if early_end_at is not None and i == early_end_at:
            codes.append((end, size))
            emitted()
        codes.append((p, size))
        emitted()
    codes.append((end, size))
    acc = bits = 0
    data = bytearray()
    for code, n in codes:
        acc |= code << bits
        bits += n
        while bits >= 8:
            data.append(acc & 0xFF)
            acc >>= 8
            bits -= 8
    if bits:
        data.append(acc & 0xFF)
    blocks = bytearray([min_size])
    for i in range(0, len(data), 255):
        chunk = data[i:i + 255]
        blocks += bytes([len(chunk)]) + chunk
    return bytes(blocks + b"\0")


def palette(n):
    return b"".join(bytes(((i * 37) % 256, (i * 91) % 256, (i * 53) % 256)) for i in range(n))


def image(x, y, w, h, indices, min_size=2, local=None, early_end_at=None):
    flags = 0
    extra = b""
    if local is not None:
        bits = max(1, (len(local) // 3 - 1).bit_length())
        flags = 0x80 | (bits - 1)
        extra = local + b"\0" * ((2 << (bits - 1)) * 3 - len(local))
    return b"," + struct.pack("<HHHHB", x, y, w, h, flags) + extra + lzw(indices, min_size, early_end_at)


def control(delay=0, disposal=0, transparent=None):
    flags = (disposal << 2) | (1 if transparent is not None else 0)
    return b"!\xf9\x04" + struct.pack("<BHB", flags, delay, transparent or 0) + b"\0"


def write(name, version, w, h, body, pal=palette(4)):
    bits = max(1, (len(pal) // 3 - 1).bit_length())
    header = version + struct.pack("<HHBBB", w, h, 0x80 | (bits - 1), 0, 0) + pal
    with open(path(name), "wb") as f:
        f.write(header + body + b";")


def pattern(w, h, colours=4):
    return [(x + 2 * y) % colours for y in range(h) for x in range(w)]


# GIF87a: the canvas is the first image's size and the image sits at (0, 0).
write("g87.gif", b"GIF87a", 50, 50, image(5, 5, 10, 8, pattern(10, 8)))
# Disposal 4 behaves as 3 (restore previous): the same frames with 4 and with 3.
for name, disposal in (("disposal4.gif", 4), ("disposal3.gif", 3)):
    write(name, b"GIF89a", 12, 10,
          control(10) + image(0, 0, 12, 10, pattern(12, 10)) +
          control(10, disposal) + image(2, 2, 5, 5, [3] * 25) +
          control(10) + image(6, 4, 4, 4, [1] * 16))
# Minimum code sizes 11 and 12 (12 fails at once).
write("code11.gif", b"GIF89a", 6, 4, image(0, 0, 6, 4, pattern(6, 4), min_size=11))
write("code12.gif", b"GIF89a", 6, 4, b"," + struct.pack("<HHHHB", 0, 0, 6, 4, 0) + bytes([12, 2, 0, 0, 0]))
# An end code before the last pixel: GIF89a readers go on, GIF87a fails.
for name, version in (("early89.gif", b"GIF89a"), ("early87.gif", b"GIF87a")):
    write(name, version, 8, 4, image(0, 0, 8, 4, pattern(8, 4), early_end_at=10))
# A second frame wider than the canvas (and reaching past its right edge).
write("wide.gif", b"GIF89a", 10, 6,
      control(10) + image(0, 0, 10, 6, pattern(10, 6)) + control(10) + image(4, 1, 14, 3, [2] * 42))
# Loop counts 0 and 3 through a NETSCAPE2.0 extension.
for name, loops in (("loop0.gif", 0), ("loop3.gif", 3)):
    app = b"!\xff\x0bNETSCAPE2.0\x03\x01" + struct.pack("<H", loops) + b"\0"
    write(name, b"GIF89a", 4, 4, app + control(10) + image(0, 0, 4, 4, pattern(4, 4)) +
          control(10) + image(0, 0, 4, 4, pattern(4, 4)))
# A screen of 60000 x 60000.
write("huge.gif", b"GIF89a", 60000, 60000, image(0, 0, 4, 4, pattern(4, 4)))
# Six frames, for asking for frame 3 first.
body = b""
for i in range(6):
    body += control(10, 1) + image(i, i, 4, 4, [i % 4] * 16)
write("six.gif", b"GIF89a", 12, 12, body)
