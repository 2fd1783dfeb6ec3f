#!/usr/bin/python3
"""Prints the outline of a line of capitals as one SVG path, for the skin's artwork.

The skin's sources hold no text: every printed label is a path made by this script from
Open Sans (Debian package fonts-open-sans) and pasted into the SVG, with the command line
that made it in a comment beside it. Needs python3-fonttools.

  skin_lettering.py [--weight Regular|Semibold|Bold] SIZE SPACING X BASELINE ANCHOR TEXT

SIZE is the font size and SPACING the extra space after each letter, both in skin units;
ANCHOR is start, middle or end and says where X lies on the line (the spacing after the
last letter does not count).
"""
import argparse

from fontTools.pens.svgPathPen import SVGPathPen
from fontTools.pens.transformPen import TransformPen
from fontTools.ttLib import TTFont

FONT_FOLDER = "/usr/share/fonts/truetype/open-sans/"


class RoundingPen(SVGPathPen):
    """SVGPathPen with coordinates rounded to hundredths, so the paths stay short."""

    def _fmt(self, value):
        return f"{round(value, 2):g}"

    def __init__(self, glyph_set):
        super().__init__(glyph_set, ntos=self._fmt)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--weight", default="Regular")
    parser.add_argument("size", type=float)
    parser.add_argument("spacing", type=float)
    parser.add_argument("x", type=float)
    parser.add_argument("baseline", type=float)
    parser.add_argument("anchor", choices=["start", "middle", "end"])
    parser.add_argument("text")
    args = parser.parse_args()

    font = TTFont(FONT_FOLDER + f"OpenSans-{args.weight}.ttf")
    glyphs = font.getGlyphSet()
    cmap = font.getBestCmap()
    scale = args.size / font["head"].unitsPerEm
    names = [cmap[ord(c)] for c in args.text]
    advances = [glyphs[n].width * scale + args.spacing for n in names]
    width = sum(advances) - args.spacing
    x = args.x - {"start": 0.0, "middle": width / 2, "end": width}[args.anchor]

    pen = RoundingPen(glyphs)
    for name, advance in zip(names, advances):
        glyphs[name].draw(TransformPen(pen, (scale, 0, 0, -scale, x, args.baseline)))
        x += advance
    print(f'<path d="{pen.getCommands()}"/>')


if __name__ == "__main__":
    main()
