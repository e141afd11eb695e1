#!/usr/bin/env python3
"""Pictures for the decoder family's tests (PNG and GIF), and PIL's decode of them as reference pixels.

make DIR   writes the still and animated PNG fixtures into DIR
frames F   prints "W H N" then, per frame, its duration in ms and its composed pixels as
           0xAARRGGBB words (unpremultiplied, 0 for a transparent pixel): PIL's decode of a
           still picture, ffmpeg's composed frames of an animation (PIL blends alpha over
           alpha as a mask, not as the animation format composes)
"""
import subprocess
import sys

from PIL import Image, ImageDraw, ImageSequence


def pattern(w, h, mode="RGBA", seed=0):
    im = Image.new("RGBA", (w, h), (0, 0, 0, 0))
    px = im.load()
    for y in range(h):
        for x in range(w):
            px[x, y] = ((x * 7 + seed * 40) % 256, (y * 11) % 256, (x * y + seed) % 256, (x * 9 + y * 5) % 256)
    return im if mode == "RGBA" else im.convert(mode)


def make(out):
    pattern(23, 17).save(f"{out}/rgba.png")
    pattern(23, 17, "RGB").save(f"{out}/rgb.png")
    gifs(out)
    pal = Image.new("P", (19, 13))
    pal.putpalette([i * 3 % 256 for i in range(768)])
    d = ImageDraw.Draw(pal)
    for i in range(13):
        d.line([(0, i), (18, 12 - i)], fill=i * 17)
    pal.save(f"{out}/palette.png", transparency=bytes([0, 128] + [255] * 254))
    pattern(21, 9, "L").convert("L").point(lambda v: v // 85 * 85).convert("L").save(f"{out}/grey2.png", bits=2)
    frames = [pattern(24, 16, seed=s) for s in range(3)]
    frames[1] = frames[1].crop((0, 0, 24, 16))
    common = dict(save_all=True, append_images=frames[1:], duration=[40, 70, 100])
    frames[0].save(f"{out}/anim_loop.png", loop=0, disposal=0, blend=1, **common)
    frames[0].save(f"{out}/anim_three.png", loop=3, disposal=[1, 2, 0], blend=[0, 1, 1], **common)
    frames[0].save(f"{out}/anim_prev.png", loop=1, disposal=[0, 2, 1], blend=[1, 1, 0], **common)


def gifs(out):
    base = [pattern(30, 20, "RGB", seed=s).quantize(colors=16, method=Image.Quantize.MEDIANCUT, dither=Image.Dither.NONE) for s in range(4)]
    base[0].save(f"{out}/still.gif", interlace=False)
    base[1].save(f"{out}/interlaced.gif", interlace=True)
    holes = base[2].copy()
    ImageDraw.Draw(holes).rectangle([5, 5, 14, 12], fill=3)
    holes.save(f"{out}/transparent.gif", transparency=3)
    frames = [holes.copy() for _ in range(4)]
    for i, f in enumerate(frames):
        ImageDraw.Draw(f).rectangle([i * 6, i * 3, i * 6 + 8, i * 3 + 6], fill=(i * 4 + 1) % 16)
    common = dict(save_all=True, append_images=frames[1:], duration=[50, 70, 90, 110], transparency=3, optimize=False)
    frames[0].save(f"{out}/anim_forever.gif", loop=0, disposal=[1, 2, 3, 1], **common)
    frames[0].save(f"{out}/anim_twice.gif", loop=2, disposal=[3, 1, 2, 1], **common)
    frames[0].save(f"{out}/anim_once.gif", disposal=1, **common)


def frames(path):
    im = Image.open(path)
    w, h = im.size
    durations, pictures = [], []
    for f in ImageSequence.Iterator(im):
        durations.append(f.info.get("duration", 0))
        pictures.append(list(f.convert("RGBA").getdata()))
    if len(pictures) > 1 and path.endswith(".png"):
        raw = subprocess.run(["ffmpeg", "-v", "error", "-threads", "1", "-i", path, "-fps_mode", "passthrough",
                              "-f", "rawvideo", "-pix_fmt", "rgba", "-"], capture_output=True, check=True).stdout
        size = w * h * 4
        pictures = [[tuple(raw[o + k * 4:o + k * 4 + 4]) for k in range(w * h)] for o in range(0, len(raw), size)]
    out = []
    for duration, pixels in zip(durations, pictures):
        out.append((duration, [0 if a == 0 else (a << 24 | r << 16 | g << 8 | b) for r, g, b, a in pixels]))
    print(im.size[0], im.size[1], len(out))
    for duration, words in out:
        print(int(duration), " ".join(f"{w:08x}" for w in words))


if __name__ == "__main__":
    {"make": make, "frames": frames}[sys.argv[1]](sys.argv[2])
