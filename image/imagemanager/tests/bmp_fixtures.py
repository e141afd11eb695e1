#!/usr/bin/env python3
"""Writes the BMP fixtures of the image manager's tests into a directory, with the pixels
Pillow reads from each (RGBA bytes, top row first) and a manifest.

ImageMagick's convert makes the common variants; the rest are assembled here with struct:
top-down rows, V4 and V5 bit fields, OS/2 RLE24 and 32-bit alpha rules. Pillow reads every
file it can; for the others the expected pixels are written from what was stored.

manifest.txt, one fixture a line: <bmp> <rgba> <width> <height> <bits kept per channel R G B A>
"""
import os
import struct
import subprocess
import sys

from PIL import Image

out = sys.argv[1]
convert = sys.argv[2] if len(sys.argv) > 2 else "convert"
os.makedirs(out, exist_ok=True)
manifest = []

W, H = 37, 23  # odd sizes: rows need padding


def pattern(alpha):
    img = Image.new("RGBA", (W, H))
    px = img.load()
    for y in range(H):
        for x in range(W):
            a = 255 if not alpha else (x * 7 + y * 11) % 256
            px[x, y] = ((x * 255) // (W - 1), (y * 255) // (H - 1), (x * y * 3) % 256, a)
    return img


def add(name, rgba_bytes, width, height, bits=(8, 8, 8, 8)):
    with open(os.path.join(out, name + ".rgba"), "wb") as f:
        f.write(rgba_bytes)
    manifest.append("%s.bmp %s.rgba %d %d %d %d %d %d" % ((name, name, width, height) + tuple(bits)))


def pillow(name, bits=(8, 8, 8, 8)):
    img = Image.open(os.path.join(out, name + ".bmp")).convert("RGBA")
    add(name, img.tobytes(), img.width, img.height, bits)


src = os.path.join(out, "source.png")
pattern(False).save(src)
few = os.path.join(out, "few.png")
pattern(False).quantize(16).convert("RGB").save(few)
two = os.path.join(out, "two.png")
pattern(False).convert("1").convert("RGB").save(two)

# ImageMagick variants.
made = [
    ("bmp3_24", [src, "-type", "TrueColor", "BMP3:%s"]),
    ("bmp3_8", [src, "-alpha", "off", "-colors", "200", "-type", "Palette", "-compress", "None", "BMP3:%s"]),
    ("bmp3_4", [few, "-type", "Palette", "BMP3:%s"]),
    ("bmp3_1", [two, "-type", "Bilevel", "BMP3:%s"]),
    ("bmp2_24", [src, "-type", "TrueColor", "BMP2:%s"]),
    ("bmp2_8", [src, "-alpha", "off", "-colors", "200", "-type", "Palette", "BMP2:%s"]),
    ("rle8", [src, "-alpha", "off", "-colors", "200", "-type", "Palette", "-compress", "RLE", "BMP3:%s"]),
    ("rgb565", [src, "-alpha", "off", "-define", "bmp:subtype=RGB565", "BMP:%s"]),
]
for name, args in made:
    target = os.path.join(out, name + ".bmp")
    subprocess.run([convert] + args[:-1] + [args[-1] % target], check=True)
    pillow(name, (5, 6, 5, 8) if name == "rgb565" else (8, 8, 8, 8))


def file_header(pixels_at, size):
    return b"BM" + struct.pack("<IHHI", size, 0, 0, pixels_at)


def rows(width, height, bpp, fetch, top_down=False):
    """Stored rows (bottom-up unless top_down), each padded to 4 bytes."""
    data = b""
    order = range(height) if top_down else range(height - 1, -1, -1)
    for y in order:
        row = b"".join(fetch(x, y) for x in range(width))
        data += row + b"\0" * ((-len(row)) % 4)
    return data


def write(name, header, body, extra=b""):
    pixels_at = 14 + len(header) + len(extra)
    data = file_header(pixels_at, pixels_at + len(body)) + header + extra + body
    with open(os.path.join(out, name + ".bmp"), "wb") as f:
        f.write(data)


img = pattern(True)
px = img.load()

# Top-down 24-bit (negative height).
hdr = struct.pack("<IiiHHIIiiII", 40, W, -H, 1, 24, 0, 0, 2835, 2835, 0, 0)
write("topdown24", hdr, rows(W, H, 3, lambda x, y: bytes((px[x, y][2], px[x, y][1], px[x, y][0])), top_down=True))
pillow("topdown24")

# V4 bit fields, 32 bits, alpha mask: stored BGRA.
v4 = struct.pack("<IiiHHIIiiII", 108, W, H, 1, 32, 3, 0, 2835, 2835, 0, 0)
v4 += struct.pack("<IIII", 0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000) + b"\0" * (108 - 56)
write("v4_bgra", v4, rows(W, H, 4, lambda x, y: bytes((px[x, y][2], px[x, y][1], px[x, y][0], px[x, y][3]))))
pillow("v4_bgra")

# V5 bit fields, 32 bits in RGBA order (masks reversed from the usual).
v5 = struct.pack("<IiiHHIIiiII", 124, W, H, 1, 32, 3, 0, 2835, 2835, 0, 0)
v5 += struct.pack("<IIII", 0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000) + b"\0" * (124 - 56)
write("v5_rgba", v5, rows(W, H, 4, lambda x, y: bytes(px[x, y])))
pillow("v5_rgba")

# 32 bits without an alpha mask in the file and every alpha byte 0: opaque.
hdr = struct.pack("<IiiHHIIiiII", 40, W, H, 1, 32, 0, 0, 2835, 2835, 0, 0)
write("argb32_zero_alpha", hdr, rows(W, H, 4, lambda x, y: bytes((px[x, y][2], px[x, y][1], px[x, y][0], 0))))
pillow("argb32_zero_alpha")

# 32 bits whose alpha turns non-zero after zero alphas: the picture restarts from
# transparent black, so every pixel stored before the first non-zero alpha is 0.
switch_row = H // 2  # in file order (bottom-up): rows H-1 .. switch_row+1 are stored first
def late_alpha(x, y):
    return 0 if y > switch_row else 200
body = rows(W, H, 4, lambda x, y: bytes((px[x, y][2], px[x, y][1], px[x, y][0], late_alpha(x, y))))
write("argb32_late_alpha", hdr, body)
expected = b""
for y in range(H):
    for x in range(W):
        expected += bytes((0, 0, 0, 0)) if y > switch_row else bytes((px[x, y][0], px[x, y][1], px[x, y][2], 200))
add("argb32_late_alpha", expected, W, H)

# OS/2 2.x RLE24 (compression 4 at 24 bits): runs of three colours per row, then end of line.
os2 = struct.pack("<IiiHHII", 64, W, H, 1, 24, 4, 0) + b"\0" * (64 - 24)
colours = [(200, 10, 20), (5, 250, 60), (70, 80, 240)]
body = b""
expected_rows = {}
for y in range(H - 1, -1, -1):
    row = []
    x = 0
    k = y % 3
    while x < W:
        n = min(W - x, 5 + (x + y) % 9)
        r, g, b = colours[k % 3]
        body += bytes((n, b, g, r))
        row += [(r, g, b, 255)] * n
        x += n
        k += 1
    body += b"\0\0"
    expected_rows[y] = row
body += b"\0\1"
write("os2_rle24", os2, body)
add("os2_rle24", b"".join(bytes(p) for y in range(H) for p in expected_rows[y]), W, H)

with open(os.path.join(out, "manifest.txt"), "w") as f:
    f.write("\n".join(manifest) + "\n")
