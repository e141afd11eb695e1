#!/usr/bin/env python3
"""Writes the PNG decoder's fixtures into a directory, with the reference pixels.

usage: png_fixtures.py OUTDIR CONVERT

Still pictures come from ImageMagick (palette, grey below 8 bits, tRNS, 16 bits, Adam7
interlace) and from small chunk writers here (gAMA values, broken files). Animated ones come
from Pillow's writer (every dispose and blend pair; it crops sub-frames to what changed, so
they sit at offsets) and from the chunk writer (exact sub-frames). Every picture's frames are
read back by Pillow as RGBA: NAME.N.rgba. still.txt and apng.txt list them as
"name frames width height".
"""
import math
import os
import struct
import subprocess
import sys
import zlib

from PIL import Image

out, convert = sys.argv[1], sys.argv[2]
os.makedirs(out, exist_ok=True)


def path(name):
    return os.path.join(out, name)


def chunk(kind, payload):
    data = kind + payload
    return struct.pack(">I", len(payload)) + data + struct.pack(">I", zlib.crc32(data) & 0xFFFFFFFF)


def ihdr(w, h, depth=8, colour=6, interlace=0):
    return chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, depth, colour, 0, 0, interlace))


def rgba_data(w, h, pixels):
    raw = b"".join(b"\0" + bytes(pixels[y * w * 4:(y + 1) * w * 4]) for y in range(h))
    return zlib.compress(raw)


SIG = b"\x89PNG\r\n\x1a\n"


def still_rgba(w, h, pixels, extra=b""):
    return SIG + ihdr(w, h) + extra + chunk(b"IDAT", rgba_data(w, h, pixels)) + chunk(b"IEND", b"")


def apng(w, h, frames, plays=0, hidden_default=None):
    """frames: (pixels, fw, fh, x, y, num, den, dispose, blend)."""
    seq = 0
    body = SIG + ihdr(w, h) + chunk(b"acTL", struct.pack(">II", len(frames), plays))
    if hidden_default is not None:
        body += chunk(b"IDAT", rgba_data(w, h, hidden_default))
    for i, (pixels, fw, fh, x, y, num, den, dispose, blend) in enumerate(frames):
        body += chunk(b"fcTL", struct.pack(">IIIIIHHBB", seq, fw, fh, x, y, num, den, dispose, blend))
        seq += 1
        data = rgba_data(fw, fh, pixels)
        if i == 0 and hidden_default is None:
            body += chunk(b"IDAT", data)
        else:
            body += chunk(b"fdAT", struct.pack(">I", seq) + data)
            seq += 1
    return body + chunk(b"IEND", b"")


def write(name, data):
    with open(path(name), "wb") as f:
        f.write(data)


def composite(name):
    """Reference frames of an APNG by standard compositing: each sub-frame (decoded by
    Pillow from a PNG of its own) placed at its offset, SOURCE replacing and OVER blending
    (Porter-Duff over), the previous frame's dispose applied first."""
    data = open(path(name), "rb").read()
    pos, header, frames = 8, b"", []
    w = h = 0
    while pos < len(data):
        n = struct.unpack(">I", data[pos:pos + 4])[0]
        kind, payload = data[pos + 4:pos + 8], data[pos + 8:pos + 8 + n]
        pos += 12 + n
        if kind == b"IHDR":
            w, h = struct.unpack(">II", payload[:8])
            rest = payload[8:]
        elif kind in (b"PLTE", b"tRNS", b"gAMA"):
            header += chunk(kind, payload)
        elif kind == b"fcTL":
            frames.append([struct.unpack(">IIIIIHHBB", payload), b""])
        elif kind == b"IDAT" and frames:
            frames[-1][1] += payload
        elif kind == b"fdAT":
            frames[-1][1] += payload[4:]
    canvas = Image.new("RGBA", (w, h), (0, 0, 0, 0))
    for i, ((_, fw, fh, x, y, _, _, dispose, blend), idat) in enumerate(frames):
        sub_png = SIG + chunk(b"IHDR", struct.pack(">II", fw, fh) + rest) + header + chunk(b"IDAT", idat) + \
            chunk(b"IEND", b"")
        sub = Image.open(__import__("io").BytesIO(sub_png)).convert("RGBA")
        before = canvas.copy()
        if blend == 0:
            canvas.paste(sub, (x, y))
        else:
            canvas.alpha_composite(sub, (x, y))
        with open(path("%s.%d.rgba" % (name, i)), "wb") as f:
            f.write(canvas.tobytes())
        if dispose == 2 and i > 0:
            canvas = before
        elif dispose in (1, 2):
            canvas.paste((0, 0, 0, 0), (x, y, x + fw, y + fh))
    return len(frames), w, h


def reference(name):
    im = Image.open(path(name))
    frames = getattr(im, "n_frames", 1)
    for i in range(frames):
        im.seek(i)
        with open(path("%s.%d.rgba" % (name, i)), "wb") as f:
            f.write(im.convert("RGBA").tobytes())
    return frames, im.size[0], im.size[1]


def pattern(w, h, seed, alpha=None):
    px = []
    for y in range(h):
        for x in range(w):
            a = 255 if alpha is None else alpha(x, y)
            px += [(x * 37 + seed * 11) % 256, (y * 53 + seed * 29) % 256, (x * y + seed * 7) % 256, a]
    return px


# ---- Stills --------------------------------------------------------------------------------
stills = []
base = path("base.ppm")
subprocess.run([convert, "-size", "61x47", "gradient:red-blue", "(", "-size", "61x47", "plasma:fractal", ")",
                "-compose", "blend", "-define", "compose:args=50", "-composite", "-seed", "3", base], check=True)
im_variants = {
    "rgb.png": ["PNG24:"],
    "palette.png": ["-colors", "200", "PNG8:"],
    "grey1.png": ["-colorspace", "Gray", "-depth", "1", "-define", "png:bit-depth=1", "-define", "png:color-type=0", "PNG:"],
    "grey2.png": ["-colorspace", "Gray", "-depth", "2", "-define", "png:bit-depth=2", "-define", "png:color-type=0", "PNG:"],
    "grey4.png": ["-colorspace", "Gray", "-depth", "4", "-define", "png:bit-depth=4", "-define", "png:color-type=0", "PNG:"],
    "grey8.png": ["-colorspace", "Gray", "-depth", "8", "-define", "png:color-type=0", "PNG:"],
    "greyalpha.png": ["-colorspace", "Gray", "-alpha", "set", "-channel", "A", "-fx", "i/w", "+channel", "-define",
                      "png:color-type=4", "PNG:"],
    "trns-palette.png": ["-colors", "16", "-fuzz", "30%", "-transparent", "blue", "PNG8:"],
    "trns-rgb.png": ["-fuzz", "20%", "-transparent", "red", "-define", "png:color-type=2", "-define",
                     "png:bit-depth=8", "PNG:"],
    "rgb16.png": ["-depth", "16", "PNG48:"],
    "rgba16.png": ["-depth", "16", "-alpha", "set", "-channel", "A", "-fx", "j/h", "+channel", "PNG64:"],
    "interlaced.png": ["-interlace", "PNG", "PNG24:"],
    "interlaced-alpha.png": ["-alpha", "set", "-channel", "A", "-fx", "i/w", "+channel", "-interlace", "PNG", "PNG32:"],
}
for name, args in im_variants.items():
    fmt = args[-1]
    subprocess.run([convert, base] + args[:-1] + [fmt + path(name)], check=True)
    stills.append(name)

# gAMA: 0 is unusable (file gamma 0.45455, as without gAMA); 30000 (0.3) darkens by the
# exponent 1 / (0.3 · 2.2). Reference pixels of the latter computed here.
px = pattern(23, 9, 4, lambda x, y: 255 - x * 10)
write("gama0.png", still_rgba(23, 9, px, chunk(b"gAMA", struct.pack(">I", 0))))
stills.append("gama0.png")
write("gama30000.png", still_rgba(23, 9, px, chunk(b"gAMA", struct.pack(">I", 30000))))
with open(path("stills.txt"), "w") as f:
    for name in stills:
        frames, w, h = reference(name)
        f.write("%s %d %d %d\n" % (name, frames, w, h))
reference("gama30000.png")
gamma = 1 / (0.3 * 2.2)
with open(path("gama30000.png.0.rgba"), "wb") as f:
    f.write(bytes(v if i % 4 == 3 else int(math.floor(255 * (v / 255) ** gamma + 0.5)) for i, v in enumerate(px)))

# ---- Animations ----------------------------------------------------------------------------
animations = []
# Pillow: three frames of 24x18 with changing squares (cropped to sub-frames at offsets),
# half-transparent regions so OVER blends.
for dispose in range(3):
    for blend in range(2):
        frames = []
        for i in range(4):
            im = Image.new("RGBA", (24, 18), (20, 40, 60, 255) if i == 0 else (0, 0, 0, 0))
            if i == 0:
                im.paste((200, 10, 10, 255), (2, 2, 22, 16))
            for k in range(i):
                im.paste((30 * k, 200, 40 * i, 128 + 40 * k), (3 + 4 * k, 2 + 3 * i, 9 + 4 * k, 8 + 3 * i))
            frames.append(im)
        name = "pil-d%d-b%d.png" % (dispose, blend)
        frames[0].save(path(name), save_all=True, append_images=frames[1:], duration=[70, 40, 100, 20], loop=0,
                       disposal=dispose, blend=blend, default_image=False)
        animations.append(name)

# Exact sub-frames: a 10x10 OVER square at (5, 5) of a 20x20 canvas (alpha 0, 128, 255 in
# columns), played 3 times.
full = pattern(20, 20, 1)
square = pattern(10, 10, 9, lambda x, y: (0, 128, 255, 77)[x % 4])
write("over55.png", apng(20, 20, [(full, 20, 20, 0, 0, 1, 10, 0, 0), (square, 10, 10, 5, 5, 3, 0, 0, 1)], plays=3))
animations.append("over55.png")
# PREVIOUS: the third frame is drawn over the first (the second is undone).
write("previous.png", apng(16, 12, [(pattern(16, 12, 2), 16, 12, 0, 0, 1, 1, 0, 0),
                                    (pattern(6, 4, 5), 6, 4, 1, 2, 1, 1, 2, 0),
                                    (pattern(4, 4, 8, lambda x, y: 100), 4, 4, 9, 6, 1, 1, 0, 1)]))
animations.append("previous.png")
# BACKGROUND on a sub-frame, a hidden default image, and SOURCE onto a cleared region.
write("background.png", apng(16, 12, [(pattern(16, 12, 3), 16, 12, 0, 0, 1, 1, 1, 0),
                                      (pattern(5, 5, 6, lambda x, y: 200), 5, 5, 4, 4, 1, 1, 1, 1),
                                      (pattern(7, 3, 7, lambda x, y: 60), 7, 3, 2, 8, 1, 1, 0, 0)],
                             hidden_default=pattern(16, 12, 11)))
animations.append("background.png")
with open(path("apng.txt"), "w") as f:
    for name in animations:
        frames, w, h = composite(name)
        f.write("%s %d %d %d\n" % (name, frames, w, h))

# ---- Edge cases and broken files -----------------------------------------------------------
write("size-1000000.png", SIG + ihdr(1000000, 1) + chunk(b"IDAT", zlib.compress(b"")) + chunk(b"IEND", b""))
write("size-1000001.png", SIG + ihdr(1000001, 1) + chunk(b"IDAT", zlib.compress(b"")) + chunk(b"IEND", b""))
ok = still_rgba(8, 8, pattern(8, 8, 1))
bad = bytearray(ok)
bad[40] ^= 0x55  # inside the IDAT payload: its CRC no longer holds
write("bad-crc.png", bytes(bad))
write("bad-length.png", SIG + ihdr(8, 8) + struct.pack(">I", 5000) + b"IDAT" + rgba_data(8, 8, pattern(8, 8, 1)))
write("bad-depth.png", SIG + chunk(b"IHDR", struct.pack(">IIBBBBB", 8, 8, 3, 2, 0, 0, 0)) +
      chunk(b"IDAT", zlib.compress(b"\0" * 80)) + chunk(b"IEND", b""))
write("bad-trns.png", SIG + chunk(b"IHDR", struct.pack(">IIBBBBB", 4, 4, 8, 3, 0, 0, 0)) + chunk(b"tRNS", b"\0") +
      chunk(b"PLTE", b"\0\0\0") + chunk(b"IDAT", zlib.compress(b"\0\0\0\0\0" * 4)) + chunk(b"IEND", b""))
write("bad-region.png", apng(8, 8, [(pattern(8, 8, 1), 8, 8, 0, 0, 1, 1, 0, 0), (pattern(4, 4, 1), 4, 4, 6, 6, 1, 1, 0, 0)]))
seq = apng(8, 8, [(pattern(8, 8, 1), 8, 8, 0, 0, 1, 1, 0, 0), (pattern(4, 4, 1), 4, 4, 1, 1, 1, 1, 0, 0)])
at = seq.index(b"fdAT") + 4
write("bad-sequence.png", seq[:at] + struct.pack(">I", 7) + seq[at + 4:])
# Recompute the fdAT CRC so only the sequence number is wrong.
data = bytearray(open(path("bad-sequence.png"), "rb").read())
start = data.index(b"fdAT") - 4
n = struct.unpack(">I", data[start:start + 4])[0]
data[start + 8 + n:start + 12 + n] = struct.pack(">I", zlib.crc32(bytes(data[start + 4:start + 8 + n])) & 0xFFFFFFFF)
write("bad-sequence.png", bytes(data))
# The second of three frames has its fcTL but no fdAT: it stays incomplete.
three = apng(8, 8, [(pattern(8, 8, 1), 8, 8, 0, 0, 1, 1, 0, 0), (pattern(4, 4, 2), 4, 4, 1, 1, 1, 1, 0, 0),
                    (pattern(4, 4, 3), 4, 4, 2, 2, 1, 1, 0, 0)])
f1 = three.index(b"fdAT") - 4
n = struct.unpack(">I", three[f1:f1 + 4])[0]
missing = three[:f1] + three[f1 + 12 + n:]
# Renumber: the removed fdAT took sequence 2; the third fcTL and fdAT move down by one.
fixed = bytearray(missing)
pos = 8
while pos < len(fixed):
    n = struct.unpack(">I", fixed[pos:pos + 4])[0]
    kind = bytes(fixed[pos + 4:pos + 8])
    if kind in (b"fcTL", b"fdAT"):
        s = struct.unpack(">I", fixed[pos + 8:pos + 12])[0]
        if s > 2:
            fixed[pos + 8:pos + 12] = struct.pack(">I", s - 1)
            fixed[pos + 8 + n:pos + 12 + n] = struct.pack(">I", zlib.crc32(bytes(fixed[pos + 4:pos + 8 + n])) & 0xFFFFFFFF)
    pos += 12 + n
write("missing-fdat.png", bytes(fixed))
