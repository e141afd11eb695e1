#!/usr/bin/env python3
"""Reference values of a font, read with fontTools, for the font manager's tests.

  font_reference.py FONT NUMBER metrics SIZE...
      one line per size: size avgCharWidth ascent descent height maxAdvance xHeight xAdvance
      (avgCharWidth from OS/2 scaled, or -1 when it is zero; xHeight from OS/2 sxHeight
      scaled, or -1 when absent or zero; ascent/descent/height/maxAdvance from hhea scaled
      and rounded; xHeight and xAdvance of the 'x' glyph's outline and hmtx, rounded)
  font_reference.py FONT NUMBER advances SIZE CODE...
      one line per code: its hinting-free advance in pixels, rounded, or "missing"
  font_reference.py FONT NUMBER patch OUT SXHEIGHT AVGWIDTH
      writes a copy with an OS/2 table of version 2 carrying those two values
"""
import sys

from fontTools.ttLib import TTFont


def load(path, number):
    return TTFont(path, fontNumber=int(number), lazy=True)


def scaled(units, size, upem):
    # 26.6 scaling then rounding to whole pixels, as a hinted TrueType load rounds.
    return int((round(units * size * 64 / upem) + 32) // 64)


def metrics(font, sizes):
    upem = font["head"].unitsPerEm
    os2 = font["OS/2"]
    hhea = font["hhea"]
    glyphs = font.getGlyphSet()
    xname = font.getBestCmap()[ord("x")]
    glyf = font["glyf"][xname]
    glyf.recalcBounds(font["glyf"])
    x_height_units = glyf.yMax - glyf.yMin
    x_advance_units = font["hmtx"][xname][0]
    sx = getattr(os2, "sxHeight", 0) if os2.version >= 2 else 0
    for size in sizes:
        size = int(size)
        avg = os2.xAvgCharWidth * size // upem if os2.xAvgCharWidth else -1
        xh = sx * size // upem if sx else -1
        print(size, avg, scaled(hhea.ascent, size, upem), scaled(-hhea.descent, size, upem),
              scaled(hhea.ascent - hhea.descent + hhea.lineGap, size, upem),
              scaled(hhea.advanceWidthMax, size, upem), xh if xh >= 0 else -1,
              scaled(x_height_units, size, upem), scaled(x_advance_units, size, upem))
    del glyphs


def advances(font, size, codes):
    upem = font["head"].unitsPerEm
    cmap = font.getBestCmap()
    for code in codes:
        name = cmap.get(int(code, 0))
        if name is None:
            print("missing")
        else:
            print(scaled(font["hmtx"][name][0], int(size), upem))


def patch(font, out, sx_height, avg_width):
    os2 = font["OS/2"]
    if os2.version < 2:
        os2.version = 2
        os2.sxHeight = 0
        os2.sCapHeight = 0
        os2.usDefaultChar = 0
        os2.usBreakChar = 32
        os2.usMaxContext = 0
    os2.sxHeight = int(sx_height)
    os2.xAvgCharWidth = int(avg_width)
    font.save(out)


def main(argv):
    path, number, command = argv[1], argv[2], argv[3]
    font = load(path, number)
    if command == "metrics":
        metrics(font, argv[4:])
    elif command == "advances":
        advances(font, argv[4], argv[5:])
    elif command == "patch":
        patch(font, argv[4], argv[5], argv[6])
    else:
        sys.exit("unknown command " + command)


if __name__ == "__main__":
    main(sys.argv)
