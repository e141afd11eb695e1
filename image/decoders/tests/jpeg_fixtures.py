#!/usr/bin/env python3
"""Writes the JPEG decoder's fixtures into a directory, with the reference pixels.

usage: jpeg_fixtures.py OUTDIR CONVERT CJPEG DJPEG

A plasma picture encoded by cjpeg (baseline, progressive, grey, 4:4:4) and a CMYK one by
ImageMagick; references are djpeg's output (slow-integer DCT, fancy upsampling) as NAME.rgba,
and for CMYK the inverted-CMYK formulas over libjpeg's CMYK samples as read by Pillow.
Screen-fit sizes are plain gradients. decode.txt lists "name width height".
"""
import os
import subprocess
import sys

from PIL import Image

out, convert, cjpeg, djpeg = sys.argv[1:5]
os.makedirs(out, exist_ok=True)


def path(name):
    return os.path.join(out, name)


def rgba_from_ppm(ppm, name):
    im = Image.open(ppm).convert("RGBA")
    with open(path(name + ".rgba"), "wb") as f:
        f.write(im.tobytes())
    return im.size


base = path("base.ppm")
subprocess.run([convert, "-seed", "5", "-size", "97x61", "plasma:fractal", "-depth", "8", base], check=True)
decoded = []
for name, args in [("baseline.jpg", ["-quality", "85"]), ("progressive.jpg", ["-progressive", "-quality", "90"]),
                   ("grey.jpg", ["-grayscale"]), ("444.jpg", ["-sample", "1x1", "-quality", "95"]),
                   ("restart.jpg", ["-restart", "1", "-quality", "80"])]:
    with open(path(name), "wb") as f:
        subprocess.run([cjpeg] + args + [base], stdout=f, check=True)
    ppm = path(name + ".ppm")
    subprocess.run([djpeg, "-dct", "int", "-pnm", "-outfile", ppm, path(name)], check=True)
    w, h = rgba_from_ppm(ppm, name)
    decoded.append((name, w, h))

# CMYK as a design tool writes it (Adobe marker, inverted samples).
subprocess.run([convert, base, "-colorspace", "CMYK", "-quality", "95", path("cmyk.jpg")], check=True)
im = Image.open(path("cmyk.jpg"))
assert im.mode == "CMYK"
# Pillow undoes the inversion: stored = 255 − value.
px = im.tobytes()
rgba = bytearray()
for i in range(0, len(px), 4):
    c, m, y, k = (255 - v for v in px[i:i + 4])
    rgba += bytes((c * k // 255, m * k // 255, y * k // 255, 255))
with open(path("cmyk.jpg.rgba"), "wb") as f:
    f.write(rgba)
decoded.append(("cmyk.jpg", im.size[0], im.size[1]))

with open(path("decode.txt"), "w") as f:
    for name, w, h in decoded:
        f.write("%s %d %d\n" % (name, w, h))

# Screen fit and thumbnails: plain pictures of these sizes.
for w, h in [(2560, 1440), (1408, 792), (1409, 793), (3000, 700), (400, 300), (50, 50)]:
    ppm = path("g%dx%d.ppm" % (w, h))
    subprocess.run([convert, "-size", "%dx%d" % (w, h), "gradient:#204060-#e0a010", "-depth", "8", ppm], check=True)
    with open(path("g%dx%d.jpg" % (w, h)), "wb") as f:
        subprocess.run([cjpeg, "-quality", "80", ppm], stdout=f, check=True)
    os.remove(ppm)
