#!/usr/bin/env python3
"""Reference values for the graphics tests, computed independently of the code under test.

pixels FILE        -> "W H" then frame 0 as premultiplied 0xAARRGGBB words, read by PIL
make-png FILE      -> a 40 x 30 RGBA PNG (large enough for a window-system surface) with a gradient and varying alpha
make-gif FILE      -> a two-frame 8 x 6 GIF whose first frame has a transparent colour
line X1 Y1 X2 Y2 W H -> the pixels a non-antialiased 1-pixel-wide butt-capped stroke sets:
                      those whose centre lies inside the stroke's rectangle
"""
import math
import sys

from PIL import Image


def premultiplied(rgba):
    r, g, b, a = rgba
    def p(c):
        # cairo's rounding: c * a / 255, rounded to nearest.
        t = c * a + 0x80
        return (t + (t >> 8)) >> 8
    return (a << 24) | (p(r) << 16) | (p(g) << 8) | p(b)


def pixels(path):
    image = Image.open(path)
    image.seek(0)
    rgba = image.convert("RGBA")
    w, h = rgba.size
    print(w, h)
    data = list(rgba.getdata())
    print(" ".join("%08x" % premultiplied(px) for px in data))


def make_png(path):
    image = Image.new("RGBA", (40, 30))
    for y in range(30):
        for x in range(40):
            image.putpixel((x, y), (x * 6, y * 8, 255 - x * 6, [0, 64, 128, 200, 255][(x + y) % 5]))
    image.save(path)


def make_gif(path):
    first = Image.new("P", (8, 6), 1)
    palette = [255, 255, 255, 200, 0, 0, 0, 150, 0, 0, 0, 220] + [0] * (256 * 3 - 12)
    first.putpalette(palette)
    for y in range(6):
        for x in range(8):
            first.putpixel((x, y), (x + y) % 4)
    second = Image.new("P", (8, 6), 2)
    second.putpalette(palette)
    first.save(path, save_all=True, append_images=[second], transparency=0, duration=100, loop=0)


def line(x1, y1, x2, y2, w, h):
    dx, dy = x2 - x1, y2 - y1
    length = math.hypot(dx, dy)
    ux, uy = dx / length, dy / length
    out = []
    for y in range(h):
        for x in range(w):
            px, py = x + 0.5 - x1, y + 0.5 - y1
            along = px * ux + py * uy
            across = abs(px * uy - py * ux)
            if 0 <= along < length and across < 0.5:
                out.append("%d,%d" % (x, y))
    print(" ".join(out))


if __name__ == "__main__":
    command = sys.argv[1]
    if command == "pixels":
        pixels(sys.argv[2])
    elif command == "make-png":
        make_png(sys.argv[2])
    elif command == "make-gif":
        make_gif(sys.argv[2])
    elif command == "line":
        line(*[int(v) for v in sys.argv[2:8]])
