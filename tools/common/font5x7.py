# The 5x7 pixel font of the show's on-screen texts (console, timecode, overlays). Its
# glyphs are those of the one table in font5x7.h beside this file, which nimbora-sync's
# plot draws with too: each glyph is 7 rows of 5 characters, '#' for a lit pixel.
import os
import re

import numpy as np

FONT_HEADER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "font5x7.h")


def read_font(path=FONT_HEADER):
    """(glyphs, width, height) from font5x7.h: {character: [row, ...]} and the sizes."""
    with open(path) as f:
        text = f.read()
    sizes = dict(re.findall(r"static const int (kFontWidth|kFontHeight)\s*=\s*(\d+);", text))
    width, height = int(sizes["kFontWidth"]), int(sizes["kFontHeight"])
    glyphs = {}
    for char, rows in re.findall(r"^\s*\{'(\\.|[^\\'])', \{(.*)\}\},\s*$", text, re.M):
        rows = re.findall(r'"([.#]*)"', rows)
        if len(rows) != height or any(len(r) != width for r in rows):
            raise ValueError("%s: glyph %r is not %d rows of %d" % (path, char, height, width))
        glyphs[char[-1]] = rows
    lines = len(re.findall(r"^\s*\{'", text, re.M))
    if len(glyphs) != lines or "?" not in glyphs:
        raise ValueError("%s: %d glyph lines, %d read (one glyph a line, as the others)"
                         % (path, lines, len(glyphs)))
    return glyphs, width, height


GLYPHS, GLYPH_W, GLYPH_H = read_font()


def glyph(ch):
    rows = GLYPHS.get(ch.upper(), GLYPHS['?'])
    return np.array([[1.0 if c == '#' else 0.0 for c in r] for r in rows])


def text_mask(text, scale=1, spacing=1):
    """A float mask (rows, cols) of the text, each font pixel scale x scale."""
    cols = len(text) * (GLYPH_W + spacing) - spacing
    m = np.zeros((GLYPH_H, max(cols, 1)))
    for i, ch in enumerate(text):
        x = i * (GLYPH_W + spacing)
        m[:, x:x + GLYPH_W] = glyph(ch)
    return np.kron(m, np.ones((scale, scale)))


def stamp(canvas, mask, x, y, value=1.0):
    """Puts mask into canvas (2D) at top-left (x, y), keeping the larger value; clips."""
    h, w = mask.shape
    H, W = canvas.shape
    x0, y0 = max(x, 0), max(y, 0)
    x1, y1 = min(x + w, W), min(y + h, H)
    if x1 <= x0 or y1 <= y0:
        return
    sub = mask[y0 - y:y1 - y, x0 - x:x1 - x] * value
    canvas[y0:y1, x0:x1] = np.maximum(canvas[y0:y1, x0:x1], sub)
