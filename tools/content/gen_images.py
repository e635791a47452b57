#!/usr/bin/env python3
# Draws every image of the show into data/gfx/ (and the model's skin into data/models/):
# all of it is made here from shapes, gradients and seeded noise, nothing is imported.
# Same input, same bytes: every random number comes from a seeded generator, and the
# JPEG and PNG writers are given fixed settings.
#
#   python3 tools/content/gen_images.py [output root, default: the repository's root]
import os
import sys

import numpy as np
from PIL import Image, ImageDraw, ImageFilter

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
from font5x7 import text_mask, stamp  # noqa: E402

# Sizes are a trade between sharpness and start-up time: every image is mipmapped and
# DXT-compressed on the CPU when the show starts. Multiples of 4 keep DXT blocks whole.
SCENE_SIZE = (512, 288)      # the projector slide, shown full-screen
CONSOLE_SIZE = (512, 288)    # the console overlay, full-screen
TIMECODE_SIZE = (256, 32)    # 16 glyph cells of 16 x 32
COP_SIZE = (384, 216)        # mugshots and prints, full-screen in the cop scene
EYE_SIZE = (256, 256)        # one eye, drawn on every tile of the eye scene
ROOM_SIZE = (512, 288)       # the rooms behind the eye scene
TEXT_SIZE = (512, 256)       # the beat overlay text
LOGO_SIZE = (256, 128)
NOISE_SIZE = (256, 256)
SKIN_SIZE = (256, 256)       # the figure's texture

JPEG_QUALITY = 88

TIMECODE_CELLS = "0123456789: "   # cell i of console_time.png holds this character
TIMECODE_ROW = 128                 # console.png keeps a copy of the cells from this row


# ------------------------------------------------------------------ helpers
def rng(seed):
    return np.random.RandomState(seed)


def grid(w, h):
    """Pixel centre coordinates normalised to [0,1], y downwards (image rows)."""
    y, x = np.mgrid[0:h, 0:w].astype(np.float64)
    return (x + 0.5) / w, (y + 0.5) / h


def value_noise(w, h, cells, seed):
    """Smooth noise in [0,1]: a random lattice of cells x cells, bicubically enlarged."""
    r = rng(seed)
    cw, ch = max(2, int(cells)), max(2, int(cells * h / w + 0.5))
    lattice = r.rand(ch, cw).astype(np.float32)
    img = Image.fromarray(lattice, mode="F").resize((w, h), Image.BICUBIC)
    return np.clip(np.asarray(img, dtype=np.float64), 0.0, 1.0)


def fbm(w, h, base_cells, octaves, seed):
    total, amp, norm = np.zeros((h, w)), 1.0, 0.0
    for o in range(octaves):
        total += amp * value_noise(w, h, base_cells * (2 ** o), seed + 101 * o)
        norm += amp
        amp *= 0.5
    return total / norm


def smoothstep(e0, e1, x):
    t = np.clip((x - e0) / (e1 - e0), 0.0, 1.0)
    return t * t * (3.0 - 2.0 * t)


def mix(a, b, t):
    t = np.asarray(t)
    if t.ndim == 2 and np.ndim(a) >= 1 and np.asarray(a).shape[-1:] == (3,):
        t = t[..., None]
    return np.asarray(a) * (1.0 - t) + np.asarray(b) * t


def rgb(c):
    return np.array(c, dtype=np.float64) / 255.0


def to_image(arr):
    a = np.clip(arr * 255.0 + 0.5, 0, 255).astype(np.uint8)
    return Image.fromarray(a, mode="RGBA" if a.shape[-1] == 4 else "RGB")


def save_jpeg(arr, path):
    to_image(arr).save(path, "JPEG", quality=JPEG_QUALITY, optimize=False,
                       progressive=False, subsampling=0)


def save_png(arr, path):
    # 8 bits per channel, no text chunks, fixed compression: the bytes only follow
    # the pixels.
    to_image(arr).save(path, "PNG", optimize=False, compress_level=9)


def outline(mask, radius=1):
    """The mask grown by radius pixels (a square neighbourhood)."""
    out = mask.copy()
    h, w = mask.shape
    for dy in range(-radius, radius + 1):
        for dx in range(-radius, radius + 1):
            sh = np.zeros_like(mask)
            ys, yd = (slice(0, h - dy), slice(dy, h)) if dy >= 0 else (slice(-dy, h), slice(0, h + dy))
            xs, xd = (slice(0, w - dx), slice(dx, w)) if dx >= 0 else (slice(-dx, w), slice(0, w + dx))
            sh[yd, xd] = mask[ys, xs]
            out = np.maximum(out, sh)
    return out


def text_layer(w, h, items):
    """items: (text, x, y, scale). Returns (fill, ring): the letters and a 1-pixel dark
    ring around them, both (h, w) masks."""
    fill = np.zeros((h, w))
    for text, x, y, scale in items:
        stamp(fill, text_mask(text, scale), x, y)
    ring = np.clip(outline(fill, 1) - fill, 0, 1)
    return fill, ring


def grain(arr, amount, seed):
    r = rng(seed)
    n = r.rand(*arr.shape[:2]) - 0.5
    return np.clip(arr + amount * n[..., None], 0, 1)


def vignette(arr, strength):
    w, h = arr.shape[1], arr.shape[0]
    x, y = grid(w, h)
    d = np.sqrt((x - 0.5) ** 2 * 1.4 + (y - 0.5) ** 2 * 1.8)
    return arr * (1.0 - strength * smoothstep(0.25, 0.85, d))[..., None]


# ------------------------------------------------------------------ the projector slide
def make_scene(w, h):
    x, y = grid(w, h)
    horizon = 0.64
    # Sky: indigo at the top, through magenta to a hot orange at the horizon.
    t = np.clip(y / horizon, 0, 1)
    sky = mix(rgb((14, 10, 40)), rgb((120, 30, 110)), smoothstep(0.2, 0.85, t))
    sky = mix(sky, rgb((255, 130, 60)), smoothstep(0.75, 1.0, t))
    # Stars in the upper sky.
    r = rng(7)
    stars = (r.rand(h, w) > 0.9965) * (1.0 - smoothstep(0.15, 0.55, y)) * r.rand(h, w)
    sky += stars[..., None] * 0.9
    # A striped low sun, half under the hill.
    sx, sy, sr = 0.5, 0.60, 0.23
    d = np.sqrt(((x - sx) * w / h) ** 2 + (y - sy) ** 2)
    sun_col = mix(rgb((255, 235, 120)), rgb((255, 60, 120)), np.clip((y - (sy - sr)) / (2 * sr), 0, 1))
    bands = np.where(y > sy - 0.06, (np.sin((y - sy) * 140.0) > -0.2 + 2.2 * (y - sy)), 1.0)
    sun = (d < sr) * bands
    glow = np.exp(-np.maximum(d - sr, 0) * 9.0) * 0.35
    sky = mix(sky, sun_col, sun)
    sky += glow[..., None] * rgb((255, 90, 80))
    # The hill: a ridge from layered noise, nearly black with a purple rim.
    ridge_n = fbm(w, 1, 6, 4, 21)[0]
    ridge = horizon - 0.02 - 0.10 * np.exp(-((np.arange(w) / w - 0.72) / 0.22) ** 2) + 0.05 * (ridge_n - 0.5)
    ground = y > ridge[None, :]
    ground_tex = fbm(w, h, 40, 3, 33)
    hill = mix(rgb((10, 6, 20)), rgb((40, 18, 50)), ground_tex * 0.6)
    rim = np.exp(-np.abs(y - ridge[None, :]) * 260.0)
    img = np.where(ground[..., None], hill, sky)
    img += rim[..., None] * rgb((255, 80, 140)) * 0.6
    # A lattice mast on the hill, with a red lamp on top.
    pil = to_image(img)
    dr = ImageDraw.Draw(pil)
    mx = int(0.72 * w)
    base = int(ridge[mx] * h) + 2
    top = int(base - 0.42 * h)
    half = int(0.035 * w)
    dark = (8, 4, 14)
    dr.line([(mx - half, base), (mx, top)], fill=dark, width=2)
    dr.line([(mx + half, base), (mx, top)], fill=dark, width=2)
    steps = 9
    for i in range(steps):
        f0, f1 = i / steps, (i + 1) / steps
        y0, y1 = base - (base - top) * f0, base - (base - top) * f1
        w0, w1 = half * (1 - f0), half * (1 - f1)
        dr.line([(mx - w0, y0), (mx + w1, y1)], fill=dark, width=1)
        dr.line([(mx + w0, y0), (mx - w1, y1)], fill=dark, width=1)
        dr.line([(mx - w1, y1), (mx + w1, y1)], fill=dark, width=1)
    # Guy wires.
    dr.line([(mx, top + 10), (mx - 0.16 * w, base + 6)], fill=(30, 14, 40), width=1)
    dr.line([(mx, top + 10), (mx + 0.15 * w, base + 10)], fill=(30, 14, 40), width=1)
    # Two small figures standing on the ridge, looking at the sun.
    for fx, fh in ((0.36, 0.085), (0.395, 0.078)):
        px = int(fx * w)
        py = int(ridge[px] * h) + 1
        ph = int(fh * h)
        dr.rectangle([px - 2, py - ph + 7, px + 2, py], fill=dark)
        dr.ellipse([px - 3, py - ph, px + 3, py - ph + 7], fill=dark)
    img = np.asarray(pil, dtype=np.float64) / 255.0
    # The lamp and its halo.
    d = np.sqrt(((x - mx / w) * w / h) ** 2 + (y - top / h) ** 2)
    img += (np.exp(-d * 90.0) * 1.2)[..., None] * rgb((255, 40, 30))
    img = vignette(grain(img, 0.06, 8), 0.5)
    return np.clip(img, 0, 1)


# ------------------------------------------------------------------ console overlay
def make_console(w, h):
    """A camcorder's on-screen display: white letters with a dark ring, everything else
    transparent. The timecode (bottom right) is drawn live by the console program, so
    its place is left empty here; the program reads its digits from a copy of the
    timecode cells kept in the middle band (rows TIMECODE_ROW.., never shown), which
    saves it a second texture read per pixel."""
    items = [
        ("PLAY >", 24, 20, 2),
        ("SP", 24, 42, 2),
        ("TAPE 03", 24, h - 58, 2),
        ("NIMBORA VIDEO", 24, h - 36, 2),
        ("CH 03", w - 24 - 5 * 12 + 2, 42, 2),
    ]
    fill, ring = text_layer(w, h, items)
    # Viewfinder corners.
    frame = np.zeros((h, w))
    m, L, t = 10, 26, 2
    for cx, cy, sx, sy in ((m, m, 1, 1), (w - m, m, -1, 1), (m, h - m, 1, -1), (w - m, h - m, -1, -1)):
        xa, xb = sorted((cx, cx + sx * L))
        ya, yb = sorted((cy, cy + sy * t))
        frame[ya:yb, xa:xb] = 1
        xa, xb = sorted((cx, cx + sx * t))
        ya, yb = sorted((cy, cy + sy * L))
        frame[ya:yb, xa:xb] = 1
    # A small centre cross.
    cx, cy = w // 2, h // 2
    frame[cy - 1:cy + 1, cx - 8:cx - 3] = 1
    frame[cy - 1:cy + 1, cx + 3:cx + 8] = 1
    frame[cy - 8:cy - 3, cx - 1:cx + 1] = 1
    frame[cy + 3:cy + 8, cx - 1:cx + 1] = 1
    fill = np.maximum(fill, frame)
    ring = np.maximum(ring, np.clip(outline(frame, 1) - fill, 0, 1))
    # The red recording dot and its word, top right: the program blinks this corner.
    rec_fill, rec_ring = text_layer(w, h, [("REC", w - 24 - 17 * 2, 20, 2)])
    yy, xx = np.mgrid[0:h, 0:w]
    dot = ((xx - (w - 24 - 17 * 2 - 14)) ** 2 + (yy - 27) ** 2) <= 36
    red = np.maximum(rec_fill, dot)
    ring = np.maximum(ring, rec_ring)
    img = np.zeros((h, w, 4))
    img[..., :3] = fill[..., None] * rgb((235, 235, 225))
    img[..., :3] += red[..., None] * rgb((235, 30, 30))
    img[..., 3] = np.clip(fill + ring + red, 0, 1)
    cells = make_timecode(len(TIMECODE_CELLS) * 16, 32)
    img[TIMECODE_ROW:TIMECODE_ROW + 32, 0:cells.shape[1]] = cells
    return img


def make_timecode(w, h):
    """Glyph cells of 16 x 32 pixels, one character of TIMECODE_CELLS each, white with
    a dark ring, on transparent."""
    cell = 16
    fill = np.zeros((h, w))
    for i, ch in enumerate(TIMECODE_CELLS):
        stamp(fill, text_mask(ch, 3), i * cell + 1, 5)
    ring = np.clip(outline(fill, 1) - fill, 0, 1)
    img = np.zeros((h, w, 4))
    img[..., :3] = fill[..., None] * rgb((235, 235, 225))
    img[..., 3] = np.clip(fill + ring, 0, 1)
    return img


# ------------------------------------------------------------------ cop scene: mugshots and prints
def make_mugshot(w, h, n):
    r = rng(1000 + n)
    x, y = grid(w, h)
    # Wall with a height chart.
    wall = mix(rgb((70, 78, 92)), rgb((120, 128, 140)), fbm(w, h, 8, 3, 1100 + n) * 0.5 + 0.3 * (1 - y))
    img = wall.copy()
    pil = to_image(img)
    dr = ImageDraw.Draw(pil)
    for k in range(0, 24):
        yy = int(h * (0.05 + k * 0.04))
        major = k % 3 == 0
        dr.line([(0, yy), (w if major else int(w * 0.12), yy)], fill=(25, 25, 30) if major else (50, 50, 58), width=1)
    img = np.asarray(pil, dtype=np.float64) / 255.0
    labels = np.zeros((h, w))
    for k in range(0, 24, 3):
        yy = int(h * (0.05 + k * 0.04))
        stamp(labels, text_mask("%d'%d" % (7 - k // 6, (12 - (k * 2) % 12) % 12)), 4, yy + 3)
    img = mix(img, rgb((20, 20, 25)), labels)
    # The subject: head and shoulders, a shape chosen per picture.
    cx = 0.5 + (r.rand() - 0.5) * 0.12
    head_w, head_h = 0.11 + r.rand() * 0.03, 0.24 + r.rand() * 0.05
    hy = 0.40 + r.rand() * 0.05
    head = ((x - cx) * w / h / head_w) ** 2 + ((y - hy) / head_h) ** 2 < 1
    neck = (np.abs(x - cx) * w / h < head_w * 0.55) & (y > hy) & (y < hy + head_h + 0.08)
    sh_top = hy + head_h + 0.05
    shoulders = (y > sh_top + 0.18 * ((x - cx) * w / h) ** 2 * 4) & (np.abs(x - cx) < 0.36)
    body = head | neck | shoulders
    style = n % 3
    if style == 0:      # a hood
        hood = ((x - cx) * w / h / (head_w * 1.45)) ** 2 + ((y - hy + 0.03) / (head_h * 1.25)) ** 2 < 1
        body |= hood
    elif style == 1:    # a cap with a peak
        cap = ((x - cx) * w / h / (head_w * 1.05)) ** 2 + ((y - hy + head_h * 0.55) / (head_h * 0.55)) ** 2 < 1
        peak = (np.abs(y - (hy - head_h * 0.25)) < 0.018) & ((x - cx) * w / h > -head_w * 0.2) & ((x - cx) * w / h < head_w * 1.9)
        body |= cap | peak
    # Lit from both sides: red from the left, blue from the right.
    side = np.clip((x - cx) * 16.0, -1, 1)
    skin = rgb((26, 22, 28))
    lit = skin + np.clip(-side, 0, 1)[..., None] * rgb((170, 20, 30)) * 0.55 \
        + np.clip(side, 0, 1)[..., None] * rgb((30, 60, 200)) * 0.55
    edge = np.clip(np.abs(side) ** 2, 0, 1)
    img = np.where(body[..., None], mix(skin, lit, edge), img)
    # Dark glasses catch a white line.
    gy = hy - head_h * 0.08
    glasses = (np.abs(y - gy) < 0.025) & (np.abs((x - cx) * w / h) < head_w * 0.85) & \
        (np.abs(np.abs((x - cx) * w / h) - head_w * 0.42) < head_w * 0.38)
    img = np.where(glasses[..., None], rgb((5, 5, 8)), img)
    glint = glasses & (np.abs(y - gy + 0.012) < 0.004)
    img = np.where(glint[..., None], rgb((230, 230, 255)), img)
    # The placard.
    pw, ph = 0.34, 0.17
    py = 0.80
    plac = (np.abs(x - cx) < pw / 2) & (np.abs(y - py) < ph / 2)
    img = np.where(plac[..., None], rgb((12, 12, 14)), img)
    txt = np.zeros((h, w))
    px0 = int((cx - pw / 2) * w) + 6
    py0 = int((py - ph / 2) * h) + 5
    stamp(txt, text_mask("NIMBORA PD", 1), px0, py0)
    stamp(txt, text_mask("%04d-%02d" % (r.randint(1000, 9999), n), 2), px0, py0 + 11)
    stamp(txt, text_mask("11 06 87", 1), px0, py0 + 28)
    img = mix(img, rgb((230, 230, 220)), txt)
    img = vignette(grain(img, 0.10, 1200 + n), 0.6)
    return np.clip(img, 0, 1)


def make_print(w, h, n):
    """A fingerprint card: inked ridges around a whorl or a loop, a label and, on some
    cards, a red stamp."""
    r = rng(2000 + n)
    x, y = grid(w, h)
    paper = mix(rgb((225, 215, 190)), rgb((200, 185, 160)), fbm(w, h, 6, 3, 2100 + n))
    ax, ay = x * w / h, y
    cx, cy = 0.5 * w / h + (r.rand() - 0.5) * 0.2, 0.5 + (r.rand() - 0.5) * 0.1
    rot = (r.rand() - 0.5) * 0.6
    dx, dy = ax - cx, ay - cy
    u = dx * np.cos(rot) - dy * np.sin(rot)
    v = dx * np.sin(rot) + dy * np.cos(rot)
    rad = np.sqrt((u / 0.75) ** 2 + (v / 1.0) ** 2)
    ang = np.arctan2(v, u)
    warp = fbm(w, h, 5, 3, 2200 + n)
    kind = n % 3
    if kind == 0:      # whorl
        phase = rad * 240.0 + 2.0 * ang
    elif kind == 1:    # loop: ridges bend around a point off the centre
        phase = rad * 220.0 + 40.0 * np.exp(-rad * 8) * np.sin(ang) + v * 60
    else:              # arch
        phase = (v + 0.35 * np.exp(-(u / 0.25) ** 2) * (0.4 - np.clip(v, -0.4, 0.4))) * 260.0
    ridges = np.sin(phase + warp * 14.0)
    ink = smoothstep(0.1, 0.6, ridges)
    pad = 1.0 - smoothstep(0.26, 0.30, np.sqrt((u / 0.21) ** 2 + (v / 0.29) ** 2) * 0.28)
    blot = fbm(w, h, 30, 2, 2300 + n)
    ink = ink * pad * smoothstep(0.25, 0.5, blot)
    img = mix(paper, rgb((20, 18, 30)), ink * 0.9)
    # Label.
    txt = np.zeros((h, w))
    fingers = ["R THUMB", "R INDEX", "R MIDDLE", "R RING", "R LITTLE", "L THUMB", "L INDEX", "L MIDDLE", "L RING"]
    stamp(txt, text_mask("PRINT %02d" % n, 2), 12, 10)
    stamp(txt, text_mask(fingers[(n - 1) % len(fingers)], 1), 12, 30)
    stamp(txt, text_mask("CASE 87-0611", 1), w - 12 - 12 * 6, h - 18)
    img = mix(img, rgb((30, 30, 60)), txt)
    if n % 2 == 1:
        st = np.zeros((h, w))
        stamp(st, text_mask("MATCH" if n != 9 else "NO MATCH", 3), w - 20 - (8 if n == 9 else 5) * 18, 14)
        frame = outline(outline(st, 2), 2) - outline(st, 2)
        img = mix(img, rgb((200, 20, 30)), np.clip(st + frame, 0, 1) * 0.85)
    img = vignette(grain(img, 0.08, 2400 + n), 0.45)
    return np.clip(img, 0, 1)


# ------------------------------------------------------------------ eye scene
def make_eye(w, h):
    """A grey eye on black, filling the tile: almond lids, iris fibres, pupil, glint."""
    x, y = grid(w, h)
    u, v = (x - 0.5) * 2, (y - 0.5) * 2
    # The lid opening: the inside of two circles (an almond).
    R = 1.45
    off = R - 0.62
    lid = (np.sqrt(u ** 2 + (v - off) ** 2) < R) & (np.sqrt(u ** 2 + (v + off) ** 2) < R) & (np.abs(u) < 0.96)
    lid_d = np.minimum(R - np.sqrt(u ** 2 + (v - off) ** 2), R - np.sqrt(u ** 2 + (v + off) ** 2))
    r = np.sqrt(u ** 2 + v ** 2)
    a = np.arctan2(v, u)
    fib = value_noise(512, 1, 90, 501)[0]
    fib_a = fib[((a + np.pi) / (2 * np.pi) * 511).astype(int)]
    fib2 = value_noise(512, 1, 37, 502)[0][((a + np.pi) / (2 * np.pi) * 511).astype(int)]
    iris_r, pupil_r = 0.46, 0.16
    iris = 0.38 + 0.35 * fib_a * (0.6 + 0.4 * np.sin(r * 40 + fib2 * 6)) + 0.15 * (r / iris_r)
    iris *= 1.0 - 0.5 * smoothstep(iris_r * 0.85, iris_r, r)
    sclera = 0.86 - 0.35 * smoothstep(0.3, 0.95, r) - 0.25 * smoothstep(0.0, -0.6, v)
    veins = value_noise(w, h, 40, 503)
    sclera -= 0.12 * np.exp(-np.abs(veins - 0.5) * 60) * smoothstep(0.5, 0.9, r)
    eye = np.where(r < iris_r, iris, sclera)
    eye = np.where(r < pupil_r, 0.02, eye)
    glint = np.exp(-(((u + 0.16) ** 2 + (v + 0.18) ** 2) / 0.003))
    eye = eye + 0.9 * glint
    eye *= smoothstep(0.0, 0.06, lid_d)
    # Around it: lids and skin in dark grey, falling to black at the tile's rim.
    skin = 0.22 * fbm(w, h, 20, 3, 504) * (1 - smoothstep(0.75, 1.0, np.maximum(np.abs(u), np.abs(v))))
    crease = np.exp(-np.abs(lid_d + 0.10) * 30) * 0.12
    val = np.where(lid, eye, skin + crease)
    img = np.repeat(np.clip(val, 0, 1)[..., None], 3, axis=2)
    return img


def room_base(w, h, vp, back, seed):
    """One-point perspective: returns the PIL image, its draw, and the wall corners.
    back = (x0, y0, x1, y1) of the back wall in pixels."""
    pil = Image.new("RGB", (w, h))
    return pil, ImageDraw.Draw(pil)


def shade_room(img, light, strength, seed):
    w, h = img.shape[1], img.shape[0]
    x, y = grid(w, h)
    lx, ly, lr = light
    d = np.sqrt(((x - lx) * w / h) ** 2 + (y - ly) ** 2)
    fall = np.clip(1.0 - d / lr, 0.0, 1.0) ** 1.5
    img = img * (1.0 - strength + strength * fall)[..., None]
    return img


def room_walls(dr, w, h, back, cols):
    x0, y0, x1, y1 = back
    ceiling, floor, left, right, backc = cols
    dr.polygon([(0, 0), (w, 0), (x1, y0), (x0, y0)], fill=ceiling)
    dr.polygon([(0, h), (w, h), (x1, y1), (x0, y1)], fill=floor)
    dr.polygon([(0, 0), (x0, y0), (x0, y1), (0, h)], fill=left)
    dr.polygon([(w, 0), (x1, y0), (x1, y1), (w, h)], fill=right)
    dr.rectangle([x0, y0, x1, y1], fill=backc)


def lerp_pt(a, b, t):
    return (a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t)


def make_room(w, h, n):
    if n == 1:
        # A bare room at night: moonlit window, a chair, light on the floor.
        back = (int(w * 0.34), int(h * 0.26), int(w * 0.66), int(h * 0.70))
        pil = Image.new("RGB", (w, h))
        dr = ImageDraw.Draw(pil)
        room_walls(dr, w, h, back, ((40, 42, 60), (55, 45, 40), (62, 58, 80), (58, 54, 76), (70, 68, 92)))
        # Striped wallpaper on the side walls.
        for k in range(1, 12):
            t = k / 12
            for side in (0, 1):
                if side == 0:
                    top, bot = lerp_pt((0, 0), (back[0], back[1]), t), lerp_pt((0, h), (back[0], back[3]), t)
                else:
                    top, bot = lerp_pt((w, 0), (back[2], back[1]), t), lerp_pt((w, h), (back[2], back[3]), t)
                dr.line([top, bot], fill=(50, 48, 70), width=2)
        wx0, wy0, wx1, wy1 = int(w * 0.43), int(h * 0.33), int(w * 0.57), int(h * 0.55)
        dr.rectangle([wx0, wy0, wx1, wy1], fill=(120, 150, 210))
        dr.ellipse([wx1 - 22, wy0 + 8, wx1 - 10, wy0 + 20], fill=(235, 240, 255))
        dr.line([((wx0 + wx1) // 2, wy0), ((wx0 + wx1) // 2, wy1)], fill=(20, 20, 30), width=3)
        dr.line([(wx0, (wy0 + wy1) // 2), (wx1, (wy0 + wy1) // 2)], fill=(20, 20, 30), width=3)
        dr.rectangle([wx0, wy0, wx1, wy1], outline=(20, 20, 30), width=3)
        # Moonlight on the floor.
        dr.polygon([(wx0, back[3]), (wx1, back[3]), (int(w * 0.66), int(h * 0.98)), (int(w * 0.40), int(h * 0.98))],
                   fill=(90, 100, 140))
        # A chair in silhouette.
        cx, cy = int(w * 0.36), int(h * 0.86)
        dark = (12, 10, 16)
        dr.rectangle([cx - 26, cy - 38, cx + 26, cy - 30], fill=dark)
        dr.rectangle([cx - 26, cy - 100, cx - 20, cy + 8], fill=dark)
        dr.rectangle([cx + 20, cy - 30, cx + 26, cy + 8], fill=dark)
        dr.rectangle([cx - 26, cy - 100, cx - 8, cy - 94], fill=dark)
        img = np.asarray(pil, dtype=np.float64) / 255.0
        img = shade_room(img, (0.5, 0.45, 0.9), 0.7, 11)
    elif n == 2:
        # A long corridor: doors on both walls, ceiling lamps, a bright door at the end.
        back = (int(w * 0.45), int(h * 0.38), int(w * 0.55), int(h * 0.60))
        pil = Image.new("RGB", (w, h))
        dr = ImageDraw.Draw(pil)
        room_walls(dr, w, h, back, ((50, 60, 50), (45, 50, 42), (80, 96, 80), (76, 92, 76), (230, 240, 210)))
        for k in range(6):
            t0 = 1 - (0.55 ** (k + 0.3))
            t1 = 1 - (0.55 ** (k + 0.62))
            for side in (0, 1):
                if side == 0:
                    a0, b0 = lerp_pt((0, 0), (back[0], back[1]), t0), lerp_pt((0, h), (back[0], back[3]), t0)
                    a1, b1 = lerp_pt((0, 0), (back[0], back[1]), t1), lerp_pt((0, h), (back[0], back[3]), t1)
                else:
                    a0, b0 = lerp_pt((w, 0), (back[2], back[1]), t0), lerp_pt((w, h), (back[2], back[3]), t0)
                    a1, b1 = lerp_pt((w, 0), (back[2], back[1]), t1), lerp_pt((w, h), (back[2], back[3]), t1)
                ta0, ta1 = lerp_pt(a0, b0, 0.25), lerp_pt(a1, b1, 0.25)
                dr.polygon([ta0, ta1, b1, b0], fill=(25, 30, 25))
            # Ceiling lamp.
            t = 1 - (0.55 ** (k + 0.5))
            l0 = lerp_pt((0.40 * w, 0), (back[0] + 0.4 * (back[2] - back[0]), back[1]), t)
            l1 = lerp_pt((0.60 * w, 0), (back[0] + 0.6 * (back[2] - back[0]), back[1]), t)
            th = max(2, int(10 * (1 - t)))
            dr.rectangle([l0[0], l0[1] + 2, l1[0], l0[1] + 2 + th], fill=(240, 255, 230))
        img = np.asarray(pil, dtype=np.float64) / 255.0
        img = shade_room(img, (0.5, 0.5, 1.1), 0.55, 12)
        img = img * rgb((200, 255, 210))
    else:
        # A dark living room lit by a television.
        back = (int(w * 0.30), int(h * 0.22), int(w * 0.70), int(h * 0.68))
        pil = Image.new("RGB", (w, h))
        dr = ImageDraw.Draw(pil)
        room_walls(dr, w, h, back, ((30, 28, 34), (48, 34, 30), (52, 44, 50), (50, 42, 48), (60, 52, 58)))
        # A picture frame on the back wall.
        dr.rectangle([int(w * 0.36), int(h * 0.30), int(w * 0.45), int(h * 0.42)], outline=(20, 16, 18), width=3)
        # The table and the set.
        tx, ty = int(w * 0.55), int(h * 0.64)
        dr.rectangle([tx - 60, ty, tx + 60, ty + 8], fill=(30, 20, 16))
        dr.rectangle([tx - 54, ty + 8, tx - 48, ty + 60], fill=(20, 14, 12))
        dr.rectangle([tx + 48, ty + 8, tx + 54, ty + 60], fill=(20, 14, 12))
        dr.rectangle([tx - 46, ty - 70, tx + 46, ty], fill=(24, 22, 24))
        dr.rounded_rectangle([tx - 38, ty - 62, tx + 30, ty - 8], radius=8, fill=(150, 230, 240))
        for k in range(ty - 60, ty - 8, 3):
            dr.line([(tx - 36, k), (tx + 28, k)], fill=(110, 190, 210), width=1)
        # The couch in front.
        dark = (10, 8, 12)
        dr.rounded_rectangle([int(w * 0.05), int(h * 0.78), int(w * 0.48), int(h * 1.05)], radius=18, fill=dark)
        dr.rounded_rectangle([int(w * 0.02), int(h * 0.70), int(w * 0.12), int(h * 1.05)], radius=12, fill=dark)
        img = np.asarray(pil, dtype=np.float64) / 255.0
        img = shade_room(img, (0.54, 0.52, 0.8), 0.85, 13)
        x, y = grid(w, h)
        glow = np.exp(-np.sqrt(((x - 0.54) * w / h) ** 2 + (y - 0.52) ** 2) * 4.5)
        img = img + glow[..., None] * rgb((60, 140, 160)) * 0.5
    img = np.asarray(Image.fromarray((np.clip(img, 0, 1) * 255).astype(np.uint8)).filter(ImageFilter.GaussianBlur(0.8)),
                     dtype=np.float64) / 255.0
    img = vignette(grain(img, 0.07, 300 + n), 0.55)
    return np.clip(img, 0, 1)


def make_majictext(w, h):
    """The text that the eye scene flashes on every other marked beat."""
    big = 6
    l1, l2 = "KEEP", "WATCHING"
    fill = np.zeros((h, w))
    m1, m2 = text_mask(l1, big), text_mask(l2, big)
    stamp(fill, m1, (w - m1.shape[1]) // 2, 40)
    stamp(fill, m2, (w - m2.shape[1]) // 2, 40 + m1.shape[0] + 18)
    # Worn letters: a little noise eats into them.
    wear = fbm(w, h, 60, 2, 601)
    fill = fill * (wear > 0.28)
    small = text_mask("THE EYE IS OPEN", 2)
    stamp(fill, small, (w - small.shape[1]) // 2, h - 46)
    ring = np.clip(outline(fill, 2) - fill, 0, 1)
    x, y = grid(w, h)
    img = np.zeros((h, w, 4))
    img[..., :3] = fill[..., None] * mix(rgb((255, 250, 240)), rgb((255, 120, 150)), y)
    img[..., 3] = np.clip(fill + 0.8 * ring, 0, 1)
    return img


def make_crewlogo(w, h):
    fill = np.zeros((h, w))
    m = text_mask("NIMBORA", 4)
    stamp(fill, m, (w - m.shape[1]) // 2, 70)
    s = text_mask("VIDEO WORKSHOP", 1)
    stamp(fill, s, (w - s.shape[1]) // 2, 106)
    x, y = grid(w, h)
    u, v = (x - 0.5) * w / h, y - 0.28
    almond = (np.sqrt(u ** 2 + (v - 0.35) ** 2) < 0.5) & (np.sqrt(u ** 2 + (v + 0.35) ** 2) < 0.5)
    ring = almond & ~((np.sqrt(u ** 2 + (v - 0.35) ** 2) < 0.47) & (np.sqrt(u ** 2 + (v + 0.35) ** 2) < 0.47))
    pupil = np.sqrt(u ** 2 + v ** 2) < 0.09
    fill = np.maximum(fill, ring | pupil)
    img = np.zeros((h, w, 4))
    img[..., :3] = fill[..., None] * mix(rgb((255, 210, 120)), rgb((255, 60, 120)), y)
    img[..., 3] = fill
    return img


def make_noise(w, h):
    r = rng(900)
    n = r.rand(h, w) * 0.6 + 0.4 * fbm(w, h, 16, 3, 901)
    return np.repeat(n[..., None], 3, axis=2)


def make_skin(w, h):
    """The figure's skin: a glowing wire grid over dark glass, for a hologram."""
    x, y = grid(w, h)
    base = mix(rgb((8, 30, 40)), rgb((20, 60, 70)), fbm(w, h, 8, 3, 701))
    gx = np.abs(((x * 16) % 1.0) - 0.5)
    gy = np.abs(((y * 16) % 1.0) - 0.5)
    lines = np.maximum(smoothstep(0.44, 0.5, gx), smoothstep(0.44, 0.5, gy))
    scan = 0.5 + 0.5 * np.sin(y * h * np.pi / 2)
    img = base + lines[..., None] * rgb((120, 255, 240)) * 0.8 + scan[..., None] * 0.04
    patches = value_noise(w, h, 12, 702) > 0.78
    img = np.where(patches[..., None], img + rgb((40, 90, 100)) * 0.5, img)
    return np.clip(img, 0, 1)


# ------------------------------------------------------------------ main
def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
    gfx = os.path.join(root, "data", "gfx")
    models = os.path.join(root, "data", "models")
    os.makedirs(gfx, exist_ok=True)
    os.makedirs(models, exist_ok=True)

    def out(name):
        return os.path.join(gfx, name)

    save_jpeg(make_scene(*SCENE_SIZE), out("scene.jpg"))
    save_png(make_console(*CONSOLE_SIZE), out("console.png"))
    save_png(make_timecode(*TIMECODE_SIZE), out("console_time.png"))
    for n in range(1, 10):
        save_jpeg(make_mugshot(*COP_SIZE, n), out("copkiller%d.jpg" % n))
        save_jpeg(make_print(*COP_SIZE, n), out("prip%d.jpg" % n))
    save_jpeg(make_eye(*EYE_SIZE), out("grayeye.jpg"))
    for n in range(1, 4):
        save_jpeg(make_room(*ROOM_SIZE, n), out("room%d.jpg" % n))
    save_png(make_majictext(*TEXT_SIZE), out("majictext1.png"))
    save_png(make_crewlogo(*LOGO_SIZE), out("crewlogo.png"))
    save_jpeg(make_noise(*NOISE_SIZE), out("noise.jpg"))
    save_jpeg(make_skin(*SKIN_SIZE), os.path.join(models, "figure01_skin.jpg"))


if __name__ == "__main__":
    main()
