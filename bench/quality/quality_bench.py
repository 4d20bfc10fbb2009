#!/usr/bin/python3
"""Quality benchmark of the region cut, its pixel refinement and OpenCV's GrabCut.

Composite cases with known ground truth are made here from scikit-image's
sample pictures and ImageMagick's built-ins: an object cut out of one picture
by a shape (ellipse, star, ring, horse, thin bars, several blobs, ...) and
pasted onto another picture's background, with a soft edge and a little
noise. Scribbles are simulated from the ground truth (dashed strokes along the
object's skeleton and around it), the companion over-segmentation comes from
tandor-presegment. Every case is cut three ways in the same run: the exact
region cut, the refined cut (region cut + refinement, one process, 1 and 8
threads) and GrabCut (5 iterations, mask initialised from the same scribbles).

Times: the cuts' own time inside the process (from reading the image to the
mask in memory: region cut, then refinement) against the time of the
cv2.grabCut call; the whole process's wall time is given too.

Cases alternate between a tuning half (even numbers) and a held-out half (odd
numbers); the table gives both. `--half fresh` runs a fresh set of 10 other
cases (other pictures and shapes), kept for judging changes, never for tuning.

    bench/quality/quality_bench.py --build build/rel [--out DIR] [--repeats 3]
    bench/quality/quality_bench.py --build build/rel --large      # 16-megapixel run

Prints per case and mean IoU and time, the goals beside them, and writes the
contact sheet DIR/contact_sheet.png (per case: image with scribbles, exact cut,
refined cut, GrabCut, ground truth).
"""

import argparse
import hashlib
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import time

import cv2
import numpy as np
from PIL import Image, ImageDraw
from scipy import ndimage
from skimage import data, filters, morphology, transform

WIDTH, HEIGHT = 400, 300
CONVERT = "/usr/bin/convert"

GOAL_MEAN_IOU = 0.96
GOAL_MARGIN = 0.01
GOAL_TIME_1 = 1 / 4
GOAL_TIME_8 = 1 / 10


# ---------------------------------------------------------------- pictures

def magick(source, size=None, seed=None):
    """An ImageMagick built-in or generator as an 8-bit RGB array."""
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "m.ppm")
        cmd = [CONVERT]
        if seed is not None:
            cmd += ["-seed", str(seed)]
        if size:
            cmd += ["-size", size]
        cmd += [source, "-depth", "8", "-type", "TrueColor", out]
        subprocess.run(cmd, check=True)
        return np.asarray(Image.open(out).convert("RGB"))


def rgb(a):
    if a.ndim == 2:
        a = np.stack([a] * 3, axis=-1)
    return a[..., :3].astype(np.float64)


def tint(grey, colour):
    """A grey texture in a colour: keeps the texture, changes the hue."""
    g = grey.astype(np.float64) / 255.0
    return np.clip(g[..., None] * np.array(colour, dtype=np.float64)[None, None, :], 0, 255)


def fit(picture, top=0.0, left=0.0, zoom=1.0):
    """A WIDTH x HEIGHT view of a picture: scaled to cover, then cropped at a relative place."""
    p = rgb(picture)
    scale = max(HEIGHT / p.shape[0], WIDTH / p.shape[1]) * zoom
    if abs(scale - 1.0) > 1e-9:
        p = transform.rescale(p, scale, order=1, channel_axis=2, preserve_range=True, anti_aliasing=scale < 1)
    y = int(round((p.shape[0] - HEIGHT) * top))
    x = int(round((p.shape[1] - WIDTH) * left))
    return p[y:y + HEIGHT, x:x + WIDTH]


def pictures():
    return {
        "astronaut": data.astronaut(), "chelsea": data.chelsea(), "coffee": data.coffee(),
        "rocket": data.rocket(), "hubble": data.hubble_deep_field(), "ihc": data.immunohistochemistry(),
        "retina": data.retina(), "camera": data.camera(), "brick": data.brick(), "moon": data.moon(),
        "coins": data.coins(), "grass": tint(data.grass(), (150, 230, 90)), "gravel": tint(data.gravel(), (235, 215, 190)),
        "grass_grey": data.grass(), "gravel_grey": data.gravel(),
        "rose": magick("rose:"), "logo": magick("logo:"), "wizard": magick("wizard:"),
        "granite": magick("tile:granite:", f"{WIDTH}x{HEIGHT}"),
        "plasma1": magick("plasma:fractal", f"{WIDTH}x{HEIGHT}", seed=11),
        "plasma2": magick("plasma:fractal", f"{WIDTH}x{HEIGHT}", seed=23),
    }


# ---------------------------------------------------------------- shapes

def grid():
    return np.mgrid[0:HEIGHT, 0:WIDTH].astype(np.float64)


def ellipse(cy, cx, ry, rx, angle=0.0):
    y, x = grid()
    c, s = np.cos(angle), np.sin(angle)
    u = (x - cx) * c + (y - cy) * s
    v = -(x - cx) * s + (y - cy) * c
    return (u / rx) ** 2 + (v / ry) ** 2 <= 1.0


def polygon(points):
    img = Image.new("L", (WIDTH, HEIGHT), 0)
    ImageDraw.Draw(img).polygon([(float(x), float(y)) for x, y in points], fill=1)
    return np.asarray(img).astype(bool)


def star(cy, cx, outer, inner, tips=5, turn=0.0):
    pts = []
    for k in range(2 * tips):
        r = outer if k % 2 == 0 else inner
        a = turn + np.pi * k / tips - np.pi / 2
        pts.append((cx + r * np.cos(a), cy + r * np.sin(a)))
    return polygon(pts)


def ring(cy, cx, outer, inner):
    return ellipse(cy, cx, outer, outer) & ~ellipse(cy, cx, inner, inner)


def heart(cy, cx, size):
    y, x = grid()
    u = (x - cx) / size
    v = -(y - cy) / size
    return (u * u + v * v - 1) ** 3 - u * u * v ** 3 <= 0


def horse(scale=0.8):
    h = data.horse() == 0  # the silhouette is dark on white
    h = transform.rescale(h.astype(float), scale, order=1) > 0.5
    out = np.zeros((HEIGHT, WIDTH), bool)
    oy, ox = (HEIGHT - h.shape[0]) // 2, (WIDTH - h.shape[1]) // 2
    out[oy:oy + h.shape[0], ox:ox + h.shape[1]] = h
    return out


def bars(width):
    """A cross of thin bars on a small body: thin parts."""
    y, x = grid()
    body = ellipse(150, 200, 45, 60)
    horizontal = (abs(y - 150) <= width / 2) & (abs(x - 200) <= 170)
    vertical = (abs(x - 200) <= width / 2) & (abs(y - 150) <= 130)
    return body | horizontal | vertical


def spiral_band(width):
    y, x = grid()
    r = np.hypot(x - 200, y - 150)
    a = np.arctan2(y - 150, x - 200)
    phase = (r - 18.0 * a) % (2 * np.pi * 18.0)
    return (phase < width) & (r > 20) & (r < 135)


def blobs(centres):
    m = np.zeros((HEIGHT, WIDTH), bool)
    for cy, cx, r in centres:
        m |= ellipse(cy, cx, r, r)
    return m


def handle_box():
    """A rounded box with a thin handle on top."""
    y, x = grid()
    box = (abs(x - 200) <= 90) & (abs(y - 175) <= 70)
    corners = ellipse(175, 200, 80, 105)
    handle = ring(100, 200, 45, 37) & (y < 100)
    return (box & corners) | handle


# ---------------------------------------------------------------- cases

def case_table(p):
    """(name, object picture, background picture, shape, grey?, low contrast?)"""
    return [
        ("ellipse", fit(p["astronaut"], 0.1, 0.4), fit(p["grass"]), ellipse(150, 200, 95, 120, 0.3), False, False),
        ("star", fit(p["chelsea"]), fit(p["gravel"], 0.5, 0.5), star(150, 200, 130, 55), False, False),
        ("horse", fit(p["coffee"], 0.5, 0.3), fit(p["hubble"], 0.3, 0.6), horse(), False, False),
        ("ring", fit(p["rocket"], 0.2, 0.5), fit(p["wizard"], 0.3), ring(150, 200, 120, 60), False, False),
        ("blobs", fit(p["rose"]), fit(p["granite"]), blobs([(90, 100, 55), (200, 290, 70), (220, 90, 35)]), False, False),
        ("bars", fit(p["ihc"], 0.4, 0.4), fit(p["astronaut"], 0.9, 0.9), bars(9), False, False),
        ("low-contrast", None, None, ellipse(150, 200, 100, 140), False, True),
        ("shared-colours", fit(p["grass"], 0.9, 0.1, 1.2) * 0.85 + 20, fit(p["grass"], 0.1, 0.9), star(150, 200, 125, 70, 6), False, False),
        ("grey", fit(p["camera"], 0.3, 0.4), fit(p["brick"]), heart(150, 200, 100), True, False),
        ("heart", fit(p["logo"], 0.5, 0.3), fit(p["coffee"], 0.0, 0.9), heart(155, 200, 105), False, False),
        ("spiral", fit(p["chelsea"], 0.3, 0.2, 1.3), fit(p["grass"], 0.5, 0.5), spiral_band(26), False, False),
        ("low-contrast-horse", None, None, horse(0.85), False, True),
        ("several-stars", fit(p["hubble"], 0.6, 0.2), fit(p["rocket"], 0.8, 0.1),
         star(80, 90, 65, 28) | star(190, 290, 95, 40, 5, 0.4) | star(230, 80, 45, 20, 4), False, False),
        ("grey-coins", fit(p["moon"], 0.5, 0.5), fit(p["coins"]), ellipse(150, 200, 90, 150, -0.2), True, False),
        ("handle-box", fit(p["wizard"], 0.5, 0.5), fit(p["ihc"]), handle_box(), False, False),
        ("grey-ring", fit(p["gravel_grey"]), fit(p["camera"], 0.2, 0.1), ring(150, 200, 130, 75), True, False),
        ("retina-star", fit(p["retina"], 0.5, 0.5, 1.5), fit(p["plasma2"]), star(150, 200, 135, 80, 7), False, False),
        ("thin-bars-low", fit(p["coffee"], 0.5, 0.6) * 0.7 + 40, fit(p["coffee"], 0.5, 0.05), bars(12), False, False),
    ]


def fresh_pictures():
    """Pictures none of the first 18 cases uses, for the fresh set."""
    return {
        "colorwheel": data.colorwheel(), "clock": data.clock(), "cell": data.cell(), "page": data.page(),
        "text": data.text(), "phantom": (data.shepp_logan_phantom() * 255).astype(np.uint8),
        "netscape": magick("netscape:"),
        "hexagons": magick("tile:pattern:hexagons", f"{WIDTH}x{HEIGHT}"),
        "bricks": magick("tile:pattern:bricks", f"{WIDTH}x{HEIGHT}"),
        "plasma3": magick("plasma:fractal", f"{WIDTH}x{HEIGHT}", seed=41),
        "plasma4": magick("plasma:fractal", f"{WIDTH}x{HEIGHT}", seed=57),
        "plasma5": magick("plasma:fractal", f"{WIDTH}x{HEIGHT}", seed=71),
        "gradient": magick("radial-gradient:orange-navy", f"{WIDTH}x{HEIGHT}"),
    }


def crescent(cy, cx, r, shift):
    return ellipse(cy, cx, r, r) & ~ellipse(cy - shift / 3, cx + shift, r * 0.85, r * 0.85)


def cross(cy, cx, arm, width):
    y, x = grid()
    return ((abs(y - cy) <= width / 2) & (abs(x - cx) <= arm)) | ((abs(x - cx) <= width / 2) & (abs(y - cy) <= arm))


def l_shape():
    y, x = grid()
    return ((x >= 90) & (x <= 170) & (y >= 40) & (y <= 260)) | ((x >= 90) & (x <= 320) & (y >= 190) & (y <= 260))


def keyhole():
    y, x = grid()
    return ellipse(110, 200, 70, 70) | ((abs(x - 200) <= 28 + (y - 110) * 0.3) & (y >= 110) & (y <= 270))


def arc_band(width):
    outer = ellipse(230, 200, 190, 190)
    return outer & ~ellipse(230, 200, 190 - width, 190 - width) & (grid()[0] < 215)


def fresh_case_table(p):
    """A fresh held-out set: other objects, backgrounds and shapes, never tuned on."""
    blobs_shape = transform.resize(data.binary_blobs(length=256, blob_size_fraction=0.2, volume_fraction=0.3,
                                                     seed=5).astype(float), (HEIGHT, WIDTH)) > 0.5
    return [
        ("crescent", fit(p["colorwheel"], 0.5, 0.5, 1.1), tint(fit(p["page"])[..., 0], (200, 190, 255)),
         crescent(150, 180, 120, 60), False, False),
        ("triangles", fit(p["netscape"]), tint(fit(p["clock"])[..., 0], (255, 230, 200)),
         star(150, 200, 140, 140 * 0.5, 3) | star(70, 330, 50, 25, 3, 0.5), False, False),
        ("cross", fit(p["plasma3"]), tint(fit(p["hexagons"])[..., 0], (120, 200, 240)), cross(150, 200, 130, 44),
         False, False),
        ("binary-blobs", fit(p["colorwheel"], 0.2, 0.8, 1.4), tint(fit(p["bricks"])[..., 0], (230, 120, 80)),
         blobs_shape, False, False),
        ("grey-l-shape", fit(p["cell"], 0.5, 0.5), fit(p["clock"]), l_shape(), True, False),
        ("keyhole", tint(fit(p["plasma4"])[..., 1], (90, 140, 255)), fit(p["plasma4"]), keyhole(), False, False),
        ("shared-plasma", fit(p["plasma5"], 0.0, 0.0) + np.array([14.0, 0.0, -8.0]), fit(p["plasma5"]),
         ellipse(150, 200, 85, 130, 0.5), False, False),
        ("thin-arc", fit(p["netscape"], 0.5, 0.5, 1.3), tint(fit(p["cell"])[..., 0], (255, 255, 255)), arc_band(14),
         False, False),
        ("grey-phantom", fit(p["phantom"]), fit(p["text"]), heart(150, 200, 95) ^ ellipse(150, 200, 30, 30), True,
         False),
        ("gradient-star", fit(p["plasma3"], 0.5, 0.5, 1.5), fit(p["gradient"]), star(150, 200, 130, 60, 8, 0.2),
         False, False),
    ]


# ---------------------------------------------------------------- photographed objects

SKIMAGE_DATA = os.path.dirname(data.__file__)


def outline(points, shape):
    """A hand-drawn outline (x, y points in the picture's own pixels) as a mask of the picture's size."""
    img = Image.new("L", (shape[1], shape[0]), 0)
    ImageDraw.Draw(img).polygon([(float(x), float(y)) for x, y in points], fill=1)
    return np.asarray(img).astype(bool)


def ellipse_in(shape, cy, cx, ry, rx, angle=0.0):
    y, x = np.mgrid[0:shape[0], 0:shape[1]].astype(np.float64)
    c, s = np.cos(angle), np.sin(angle)
    u = (x - cx) * c + (y - cy) * s
    v = -(x - cx) * s + (y - cy) * c
    return (u / rx) ** 2 + (v / ry) ** 2 <= 1.0


def photo_objects():
    """Real photographed objects with their masks: outlines drawn by hand along the object, or mattes
    found exactly where the object stands on a plain ground."""
    objects = {}
    coffee = data.coffee()
    cup = ellipse_in(coffee.shape, 238, 282, 148, 197, 0.12) | ellipse_in(coffee.shape, 100, 291, 82, 119)
    objects["cup"] = (coffee, cup)
    chelsea = data.chelsea()
    objects["cat"] = (chelsea, outline([(60, 299), (32, 205), (38, 118), (70, 45), (105, 5), (150, 0), (320, 0),
                                        (352, 35), (378, 105), (376, 195), (350, 255), (322, 299)], chelsea.shape))
    astronaut = data.astronaut()
    objects["astronaut"] = (astronaut, outline([
        (165, 55), (205, 18), (250, 14), (285, 30), (300, 62), (298, 112), (292, 140), (305, 165), (312, 205),
        (308, 245), (335, 272), (356, 300), (362, 345), (318, 372), (290, 410), (276, 460), (272, 511), (30, 511),
        (24, 400), (28, 318), (52, 262), (98, 222), (118, 182), (142, 150), (160, 128), (156, 92)], astronaut.shape))
    rocket = data.rocket()
    objects["rocket"] = (rocket, outline([(320, 127), (312, 139), (308, 165), (305, 402), (337, 402), (334, 165),
                                          (329, 139)], rocket.shape))
    moto = np.asarray(Image.open(os.path.join(SKIMAGE_DATA, "motorcycle_left.png")).convert("RGB"))
    body = outline([(95, 205), (140, 160), (240, 158), (350, 190), (420, 165), (470, 160), (500, 115), (540, 95),
                    (585, 125), (570, 175), (545, 200), (600, 255), (640, 300), (560, 300), (520, 330), (480, 370),
                    (380, 370), (330, 400), (340, 435), (320, 435), (300, 380), (250, 360), (190, 260), (100, 235)],
                   moto.shape)
    wheels = ellipse_in(moto.shape, 318, 200, 85, 78) | ellipse_in(moto.shape, 368, 598, 82, 86)
    objects["motorcycle"] = (moto, body | wheels)
    wizard = magick("wizard:")
    ground = ndimage.binary_opening(wizard.min(axis=2) <= 235, iterations=1)
    label, n = ndimage.label(ground)
    largest = 1 + int(np.argmax(ndimage.sum(ground, label, range(1, n + 1))))
    objects["wizard"] = (wizard, ndimage.binary_fill_holes(label == largest))
    coins = data.coins()
    bright = ndimage.binary_opening(coins > filters.threshold_otsu(coins), iterations=2)
    label, n = ndimage.label(bright)
    found = np.zeros(coins.shape, bool)
    for k, box in enumerate(ndimage.find_objects(label), start=1):
        if box[0].start < 25 or (label[box] == k).sum() < 500:
            continue  # the lit table edge at the top, and specks
        found[box] |= morphology.convex_hull_image(label[box] == k)
    objects["coins"] = (coins, found)
    return objects


def photo_backgrounds():
    moto = np.asarray(Image.open(os.path.join(SKIMAGE_DATA, "motorcycle_left.png")).convert("RGB"))
    return {
        "garage": fit(moto, 0.0, 0.0, 1.6), "shelves": fit(moto, 0.0, 1.0, 1.5), "rocket": fit(data.rocket(), 0.5, 0.0),
        "flag": fit(data.astronaut(), 0.3, 0.0, 1.6), "table": fit(data.coffee(), 0.5, 1.0, 1.4),
        "grass": fit(tint(data.grass(), (150, 230, 90))), "gravel": fit(tint(data.gravel(), (235, 215, 190))),
        "gravel_grey": fit(data.gravel()), "hubble": fit(data.hubble_deep_field(), 0.3, 0.6),
        "cat": fit(data.chelsea(), 0.5, 0.5, 1.3), "ihc": fit(data.immunohistochemistry()),
        "camera": fit(data.camera(), 0.4, 0.1, 1.3),
    }


def place(picture, mask, height, cy, cx):
    """The object scaled to `height` times the frame's height (or less, to fit its width) and centred at
    (cy, cx) of the frame, relative: its colours on an empty frame, and its mask."""
    ys, xs = np.nonzero(mask)
    y0, y1, x0, x1 = ys.min(), ys.max() + 1, xs.min(), xs.max() + 1
    scale = min(height * HEIGHT / (y1 - y0), 0.95 * WIDTH / (x1 - x0))
    piece = transform.rescale(rgb(picture[y0:y1, x0:x1]), scale, order=1, channel_axis=2, preserve_range=True,
                              anti_aliasing=scale < 1)
    cut = transform.rescale(mask[y0:y1, x0:x1].astype(np.float64), scale, order=1, anti_aliasing=scale < 1) > 0.5
    h, w = cut.shape
    top, left = int(round(cy * HEIGHT - h / 2)), int(round(cx * WIDTH - w / 2))
    colours, shape = np.zeros((HEIGHT, WIDTH, 3)), np.zeros((HEIGHT, WIDTH), bool)
    fy0, fx0 = max(top, 0), max(left, 0)
    fy1, fx1 = min(top + h, HEIGHT), min(left + w, WIDTH)
    colours[fy0:fy1, fx0:fx1] = piece[fy0 - top:fy1 - top, fx0 - left:fx1 - left]
    shape[fy0:fy1, fx0:fx1] = cut[fy0 - top:fy1 - top, fx0 - left:fx1 - left]
    return colours, shape


def photo_case_table():
    """Photographed objects on other photographs, scribbled as a user does: never tuned on."""
    o, b = photo_objects(), photo_backgrounds()
    cases = [
        ("cup-in-garage", "cup", 0.85, 0.5, 0.5, "garage", False),
        ("cat-on-grass", "cat", 0.8, 0.55, 0.45, "grass", False),
        ("astronaut-at-launch", "astronaut", 0.95, 0.52, 0.5, "rocket", False),
        ("rocket-on-gravel", "rocket", 0.9, 0.5, 0.55, "gravel", False),
        ("motorcycle-on-table", "motorcycle", 0.8, 0.5, 0.5, "table", False),
        ("wizard-in-garage", "wizard", 0.9, 0.5, 0.4, "shelves", False),
        ("cup-by-flag", "cup", 0.75, 0.55, 0.55, "flag", False),
        ("cat-on-table", "cat", 0.85, 0.5, 0.5, "table", False),
        ("coins-on-gravel", "coins", 0.9, 0.5, 0.5, "gravel_grey", True),
        ("astronaut-in-garage", "astronaut", 0.9, 0.55, 0.45, "garage", False),
        ("wizard-on-cells", "wizard", 0.85, 0.5, 0.6, "ihc", False),
        ("motorcycle-in-space", "motorcycle", 0.7, 0.45, 0.5, "hubble", False),
        ("coins-by-cameraman", "coins", 0.8, 0.5, 0.5, "camera", True),
        ("rocket-by-cat", "rocket", 0.95, 0.5, 0.35, "cat", False),
    ]
    table = []
    for name, thing, height, cy, cx, ground, grey in cases:
        picture, mask = o[thing]
        colours, shape = place(picture, mask, height, cy, cx)
        table.append((name, colours, b[ground], shape, grey, False))
    return table


def more_photo_objects():
    """Two more photographed objects with exact mattes, for the second photo set: the eye's fundus
    (everything lit in the retina photograph) and the scikit-image logo (the disc on its white page)."""
    retina = data.retina()
    lit = ndimage.binary_opening(retina.max(axis=2) > 30, iterations=2)
    label, n = ndimage.label(lit)
    largest = 1 + int(np.argmax(ndimage.sum(lit, label, range(1, n + 1))))
    fundus = ndimage.binary_fill_holes(label == largest)
    logo = data.logo()[..., :3]
    disc = morphology.convex_hull_image(ndimage.binary_opening(logo.min(axis=2) < 235, iterations=1))
    return {"fundus": (retina, fundus), "logo": (logo, disc)}


def photo2_case_table():
    """A second photo set, held out from all tuning: the photographed objects at other sizes, places and
    sides, two more objects, on other photographed grounds, and other scribbles."""
    o, b = photo_objects(), photo_backgrounds()
    o.update(more_photo_objects())
    moto_right = np.asarray(Image.open(os.path.join(SKIMAGE_DATA, "motorcycle_right.png")).convert("RGB"))
    b.update({
        "brick": fit(tint(data.brick(), (225, 160, 125))), "grass_grey": fit(data.grass(), 0.5, 0.5, 1.2),
        "gravel_blue": fit(tint(data.gravel(), (180, 195, 225)), 0.3, 0.7, 1.3), "moon": fit(data.moon()),
        "garage_right": fit(moto_right, 0.0, 0.0, 1.7), "cat_crop": fit(data.chelsea(), 0.2, 0.9, 1.6),
        "flag_crop": fit(data.astronaut(), 0.0, 0.0, 2.0), "coffee_crop": fit(data.coffee(), 1.0, 0.0, 1.5),
        "launch": fit(data.rocket(), 0.0, 1.0, 1.3),
    })
    cases = [  # name, object, height, centre y, centre x, ground, grey, mirrored
        ("fundus-on-table", "fundus", 0.8, 0.5, 0.45, "table", False, False),
        ("logo-in-garage", "logo", 0.75, 0.5, 0.55, "garage_right", False, False),
        ("cup-on-brick", "cup", 0.7, 0.45, 0.5, "brick", False, True),
        ("cat-in-space", "cat", 0.75, 0.45, 0.55, "hubble", False, False),
        ("astronaut-on-grass", "astronaut", 0.9, 0.52, 0.5, "grass", False, True),
        ("rocket-on-brick", "rocket", 0.85, 0.5, 0.65, "brick", False, False),
        ("motorcycle-by-cat", "motorcycle", 0.6, 0.5, 0.5, "cat_crop", False, True),
        ("wizard-on-gravel", "wizard", 0.85, 0.5, 0.5, "gravel_blue", False, True),
        ("fundus-by-flag", "fundus", 0.6, 0.55, 0.6, "flag_crop", False, False),
        ("cup-on-cells", "cup", 0.8, 0.5, 0.45, "ihc", False, False),
        ("logo-on-grass", "logo", 0.7, 0.5, 0.4, "grass", False, True),
        ("coins-on-moon", "coins", 0.85, 0.5, 0.5, "moon", True, False),
        ("astronaut-by-cup", "astronaut", 0.8, 0.55, 0.6, "coffee_crop", False, False),
        ("wizard-at-launch", "wizard", 0.8, 0.5, 0.45, "launch", False, False),
    ]
    table = []
    for name, thing, height, cy, cx, ground, grey, mirrored in cases:
        picture, mask = o[thing]
        if mirrored:
            picture, mask = picture[:, ::-1], mask[:, ::-1]
        colours, shape = place(picture, mask, height, cy, cx)
        table.append((name, colours, b[ground], shape, grey, False))
    return table


def compose(obj, bg, shape, grey, low, rng, p):
    if low:  # the same plasma texture family on both sides, object slightly warmer
        obj = fit(p["plasma1"]) * 0.6 + fit(p["plasma2"]) * 0.4 + np.array([18.0, 6.0, -10.0])
        bg = fit(p["plasma2"]) * 0.6 + fit(p["plasma1"]) * 0.4
    alpha = ndimage.gaussian_filter(shape.astype(np.float64), 0.8)[..., None]
    image = alpha * obj + (1 - alpha) * bg + rng.normal(0, 2.0, obj.shape)
    image = np.clip(np.rint(image), 0, 255).astype(np.uint8)
    if grey:
        image = np.rint(image.astype(np.float64).mean(axis=2)).astype(np.uint8)
    return image


def dashes(mask, period, keep):
    y, x = np.mgrid[0:mask.shape[0], 0:mask.shape[1]]
    return mask & (((x // period) + (y // period)) % keep != 0)


def scribbles(truth):
    """Dashed strokes a user might draw: along the object's skeleton and inside its outline, around it."""
    inside = ndimage.distance_transform_edt(truth)
    core = inside >= 6
    if not core.any():
        core = truth
    skeleton = morphology.skeletonize(core)
    trace = (inside >= 12) & (inside < 14)  # a stroke traced inside the outline
    obj = ndimage.binary_dilation(dashes(skeleton, 16, 3) | dashes(trace, 20, 3), iterations=2) & (inside >= 3)
    outside = ndimage.distance_transform_edt(~truth)
    band = (outside >= 18) & (outside < 21)
    border = np.zeros_like(truth)
    border[4:7, :] = border[-7:-4, :] = True
    border[:, 4:7] = border[:, -7:-4] = True
    bg = (dashes(band, 24, 2) | dashes(border & (outside > 8), 30, 2))
    return obj, bg


def spread_points(ys, xs, count, first):
    """`count` indices of the points, each the farthest from those before it: strokes that reach every
    part of a shape, as a user's do."""
    chosen = [first]
    nearest = np.hypot(ys - ys[first], xs - xs[first])
    while len(chosen) < count:
        k = int(np.argmax(nearest))
        chosen.append(k)
        nearest = np.minimum(nearest, np.hypot(ys - ys[k], xs - xs[k]))
    return chosen


def strokes(allowed, safe, count, rng, reach=(40, 130), points=4, brush=5, spread=False):
    """`count` freehand strokes: polylines from point to point of `allowed`, each segment within `safe`
    along its length, drawn with a round brush and kept within `safe`. Spread strokes start far apart."""
    ys, xs = np.nonzero(allowed)
    canvas = Image.new("L", (allowed.shape[1], allowed.shape[0]), 0)
    draw = ImageDraw.Draw(canvas)
    if len(ys) == 0:
        return np.zeros_like(allowed)
    starts = spread_points(ys, xs, count, int(rng.integers(len(ys)))) if spread else None
    for s in range(count):
        k = starts[s] if spread else rng.integers(len(ys))
        line = [(int(xs[k]), int(ys[k]))]
        for _ in range(points - 1):
            for _attempt in range(40):
                j = rng.integers(len(ys))
                x0, y0 = line[-1]
                length = np.hypot(xs[j] - x0, ys[j] - y0)
                if not reach[0] <= length <= reach[1]:
                    continue
                t = np.linspace(0.0, 1.0, max(int(length), 2))
                if safe[np.rint(y0 + t * (ys[j] - y0)).astype(int), np.rint(x0 + t * (xs[j] - x0)).astype(int)].all():
                    line.append((int(xs[j]), int(ys[j])))
                    break
        if len(line) > 1:
            draw.line(line, fill=1, width=brush, joint="curve")
        else:
            draw.ellipse([line[0][0] - brush, line[0][1] - brush, line[0][0] + brush, line[0][1] + brush], fill=1)
    return np.asarray(canvas).astype(bool) & safe


def user_scribbles(truth, rng):
    """Scribbles as a user paints them: a few strokes on the object (one at least on each of its parts
    of some size), a few on the background around it; nowhere near all of either."""
    inside = ndimage.distance_transform_edt(truth)
    outside = ndimage.distance_transform_edt(~truth)
    obj = np.zeros_like(truth)
    label, n = ndimage.label(truth)
    parts = sorted(range(1, n + 1), key=lambda k: -(label == k).sum())
    for rank, k in enumerate(parts):
        part = label == k
        if part.sum() < 300:
            continue
        deep = part & (inside >= max(4.0, 0.25 * inside[part].max()))
        obj |= strokes(deep, part & (inside >= 4), 4 if rank == 0 else 1, rng, points=3 if rank == 0 else 2,
                       reach=(20, 110) if rank == 0 else (8, 40), spread=rank == 0)
    bg = strokes((outside >= 15) & (outside <= 45), outside >= 8, 4, rng, reach=(40, 160), points=4)
    bg |= strokes(outside >= 25, outside >= 8, 2, rng, reach=(60, 220), points=3)
    if n > 1:  # through the gaps between the parts
        bg |= strokes(outside >= 6, outside >= 5, 3, rng, reach=(30, 120), points=3, brush=3)
    return obj, bg


# ---------------------------------------------------------------- runs

def write_image(path, image):
    Image.fromarray(image).save(path)


CUT_STAGES = ("regions", "cut", "refine")


def run_timed(cmd, env=None):
    """Wall time of the process, and the time of its cut stages from its --times lines."""
    start = time.perf_counter()
    out = subprocess.run(cmd, check=True, capture_output=True, text=True, env=env)
    wall = time.perf_counter() - start
    inside = 0.0
    for line in out.stderr.splitlines():
        words = line.split()
        if len(words) == 4 and words[0] == "tandor-cut:" and words[1] in CUT_STAGES and words[3] == "s":
            inside += float(words[2])
    return wall, inside


def read_mask(path):
    return np.asarray(Image.open(path)) > 127


def grabcut(image, obj, bg):
    bgr = cv2.cvtColor(image if image.ndim == 3 else np.stack([image] * 3, -1), cv2.COLOR_RGB2BGR)
    near_obj = ndimage.distance_transform_edt(~obj)
    near_bg = ndimage.distance_transform_edt(~bg)
    mask = np.where(near_obj < near_bg, cv2.GC_PR_FGD, cv2.GC_PR_BGD).astype(np.uint8)
    mask[obj] = cv2.GC_FGD
    mask[bg] = cv2.GC_BGD
    bgd = np.zeros((1, 65), np.float64)
    fgd = np.zeros((1, 65), np.float64)
    # GrabCut's k-means draws from OpenCV's generator, whose state would carry over from the last call:
    # the same case would get another result after other cases or repeats.
    cv2.setRNGSeed(1)
    start = time.perf_counter()
    cv2.grabCut(bgr, mask, None, bgd, fgd, 5, cv2.GC_INIT_WITH_MASK)
    seconds = time.perf_counter() - start
    return (mask == cv2.GC_FGD) | (mask == cv2.GC_PR_FGD), seconds


def grabcut_cached(args, image, obj, bg):
    """GrabCut's mask and fastest time; with --grabcut-cache, a case seen before (same image and
    scribbles) is read back, so that comparing variants of our cut does not rerun the peer."""
    def run():
        runs = [grabcut(image, obj, bg) for _ in range(1 if args.quick else args.repeats)]
        return runs[0][0], min(t for _, t in runs)
    if not args.grabcut_cache:
        return run()
    key = hashlib.sha1(image.tobytes() + np.packbits(obj).tobytes() + np.packbits(bg).tobytes()).hexdigest()
    path = os.path.join(args.grabcut_cache, key + ".npz")
    if os.path.exists(path):
        with np.load(path) as kept:
            return kept["mask"], float(kept["seconds"])
    mask, seconds = run()
    os.makedirs(args.grabcut_cache, exist_ok=True)
    temporary = f"{path}.{os.getpid()}.npz"
    np.savez_compressed(temporary, mask=mask, seconds=seconds)
    os.replace(temporary, path)
    return mask, seconds


def iou(a, b):
    union = np.logical_or(a, b).sum()
    return 1.0 if union == 0 else np.logical_and(a, b).sum() / union


def cutout(image, mask):
    rgbimg = image if image.ndim == 3 else np.stack([image] * 3, -1)
    out = np.full_like(rgbimg, 255)
    out[mask] = rgbimg[mask]
    return out


def contact_sheet(rows, path):
    tile_w, tile_h, label_h = 200, 150, 14
    heads = ["image + scribbles", "exact cut", "refined cut", "GrabCut", "ground truth"]
    sheet = Image.new("RGB", (tile_w * 5, (tile_h + label_h) * len(rows) + label_h), "white")
    draw = ImageDraw.Draw(sheet)
    for c, h in enumerate(heads):
        draw.text((c * tile_w + 4, 1), h, fill="black")
    for r, (name, tiles, labels) in enumerate(rows):
        top = label_h + r * (tile_h + label_h)
        for c, (tile, label) in enumerate(zip(tiles, labels)):
            im = Image.fromarray(tile).resize((tile_w, tile_h), Image.BILINEAR)
            sheet.paste(im, (c * tile_w, top + label_h))
            draw.text((c * tile_w + 4, top + 1), f"{name} {label}" if c == 0 else label, fill="black")
    sheet.save(path)


def run_cases(args):
    tools = os.path.join(args.build, "tools")
    presegment = os.path.join(tools, "tandor-presegment", "tandor-presegment")
    cutter = os.path.join(tools, "tandor-cut", "tandor-cut")
    os.makedirs(args.out, exist_ok=True)
    p = pictures()
    rows, sheet_rows = [], []
    load_before = os.getloadavg()[0]
    cases = []  # (set, index, name, object, background, shape, grey, low, first seed, user-like scribbles)
    if args.half in ("all", "tune", "held", "every"):
        for index, case in enumerate(case_table(p)):
            half = "tune" if index % 2 == 0 else "held"
            if args.half in ("all", "every") or args.half == half:
                cases.append((half, index) + case + (1000, False))
    if args.half in ("fresh", "every"):
        p.update(fresh_pictures())
        cases += [("new", index) + case + (2000, False) for index, case in enumerate(fresh_case_table(p))]
    if args.half in ("photo", "every"):
        cases += [("photo", index) + case + (3000, True) for index, case in enumerate(photo_case_table())]
    if args.half == "photo2":
        cases += [("pho2", index) + case + (4000, True) for index, case in enumerate(photo2_case_table())]
    for half, index, name, obj, bg, shape, grey, low, first_seed, user_like in cases:
        rng = np.random.default_rng(first_seed + index + 100000 * args.draw)
        image = compose(obj, bg, shape, grey, low, rng, p)
        truth = shape
        obj_s, bg_s = user_scribbles(truth, rng) if user_like else scribbles(truth)
        stem = os.path.join(args.out, f"{half}{index:02d}")
        img_path = stem + (".pgm" if grey else ".ppm")
        write_image(img_path, image)
        seeds = np.zeros((HEIGHT, WIDTH, 3), np.uint8)
        seeds[bg_s] = (0, 255, 0)
        seeds[obj_s] = (255, 0, 0)
        write_image(stem + "_seeds.ppm", seeds)
        companion = stem + "_s.bmp"
        subprocess.run([presegment, img_path, "-o", companion], check=True, capture_output=True)

        def cut(refine, threads):
            """Fastest of the repeats: (time of the cut stages inside the process, process wall time)."""
            runs = []
            mask = stem + ("_refined.pgm" if refine else "_exact.pgm")
            for _ in range(args.repeats):
                wall, inside = run_timed([cutter, img_path, stem + "_seeds.ppm", "--presegmented", companion,
                                          "-o", stem + "_result.bmp", "--mask", mask, "--times", "--threads",
                                          str(threads)] + (["--refine"] if refine else []))
                runs.append((inside, wall))
            return min(runs)

        t_exact, w_exact = cut(False, 1)
        t_refined1, w_refined1 = cut(True, 1)
        t_refined8, w_refined8 = (t_refined1, w_refined1) if args.quick else cut(True, 8)
        exact = read_mask(stem + "_exact.pgm")
        refined = read_mask(stem + "_refined.pgm")
        gc, t_gc = grabcut_cached(args, image, obj_s, bg_s)
        row = dict(name=name, half=half, exact=iou(exact, truth), refined=iou(refined, truth), grabcut=iou(gc, truth),
                   t_exact=t_exact, t_refined1=t_refined1, t_refined8=t_refined8, t_gc=t_gc,
                   w_exact=w_exact, w_refined1=w_refined1, w_refined8=w_refined8,
                   seeds_kept=bool(refined[obj_s].all() and not refined[bg_s].any()))
        rows.append(row)
        print(f"{index:2d} {name:20s} {half:5s} IoU exact {row['exact']:.3f}  refined {row['refined']:.3f}  "
              f"GrabCut {row['grabcut']:.3f}   time exact {t_exact:.3f}s refined {t_refined1:.3f}s "
              f"(8 thr {t_refined8:.3f}s) GrabCut {t_gc:.3f}s", flush=True)
        shown = image if image.ndim == 3 else np.stack([image] * 3, -1)
        marked = shown.copy()
        marked[obj_s] = (255, 0, 0)
        marked[bg_s] = (0, 255, 0)
        sheet_rows.append((f"{index}:{name}", [marked, cutout(image, exact), cutout(image, refined), cutout(image, gc),
                                               cutout(image, truth)],
                           [half, f"{row['exact']:.3f}", f"{row['refined']:.3f}", f"{row['grabcut']:.3f}", ""]))
    report(rows, load_before, os.getloadavg()[0], args.quick)
    contact_sheet(sheet_rows, os.path.join(args.out, "contact_sheet.png"))
    print(f"contact sheet: {os.path.join(args.out, 'contact_sheet.png')}")


def report(rows, load_before, load_after, quick=False):
    print()
    cores = len(os.sched_getaffinity(0))
    print(f"machine: {cores} cores, load average {load_before:.1f} at the start and {load_after:.1f} at the end; "
          f"GrabCut on OpenCV's {cv2.getNumThreads()} threads")
    if max(load_before, load_after) + 8 > cores:
        print("  the 8-thread times were taken with fewer than 8 idle cores: threads waited for cores, so they "
              "say little about a quiet machine")
    print(f"{'case':22s} {'set':5s} {'exact':>6s} {'refined':>7s} {'GrabCut':>7s} {'ref-GC':>7s} "
          f"{'t exact':>8s} {'t ref 1':>8s} {'t ref 8':>8s} {'t GC':>8s} {'ref1/GC':>7s} {'ref8/GC':>7s}")
    for r in rows:
        print(f"{r['name']:22s} {r['half']:5s} {r['exact']:6.3f} {r['refined']:7.3f} {r['grabcut']:7.3f} "
              f"{r['refined'] - r['grabcut']:+7.3f} {r['t_exact']:8.3f} {r['t_refined1']:8.3f} {r['t_refined8']:8.3f} "
              f"{r['t_gc']:8.3f} {r['t_refined1'] / r['t_gc']:7.3f} {r['t_refined8'] / r['t_gc']:7.3f}")
    print()
    verdict = lambda ok: "met" if ok else "NOT met"
    print(f"{'set':14s} {'cases':>5s} {'exact':>6s} {'refined':>7s} {'goal >= ' + format(GOAL_MEAN_IOU, '.2f'):>13s} "
          f"{'GrabCut':>7s} {'worst ref-GC':>22s} {'goal >= -' + format(GOAL_MARGIN, '.2f'):>14s} "
          f"{'ref1/GC':>7s} {'goal <= ' + format(GOAL_TIME_1, '.2f'):>13s} {'ref8/GC':>7s} "
          f"{'goal <= ' + format(GOAL_TIME_8, '.2f'):>13s} {'process 1/8 thr':>16s} {'GC/exact':>8s}")
    for label, subset in (("tuning half", [r for r in rows if r["half"] == "tune"]),
                          ("held-out half", [r for r in rows if r["half"] == "held"]),
                          ("fresh set", [r for r in rows if r["half"] == "new"]),
                          ("photo set", [r for r in rows if r["half"] == "photo"]),
                          ("photo set 2", [r for r in rows if r["half"] == "pho2"]), ("all cases", rows)):
        if not subset:
            continue
        mean = {k: statistics.fmean(r[k] for r in subset) for k in ("exact", "refined", "grabcut")}
        worst = min(subset, key=lambda r: r["refined"] - r["grabcut"])
        margin = worst["refined"] - worst["grabcut"]
        gc_time = sum(r["t_gc"] for r in subset)
        ratio1 = sum(r["t_refined1"] for r in subset) / gc_time
        ratio8 = sum(r["t_refined8"] for r in subset) / gc_time
        wall1 = sum(r["w_refined1"] for r in subset) / gc_time
        wall8 = sum(r["w_refined8"] for r in subset) / gc_time
        within = sum(r["refined"] >= r["grabcut"] - GOAL_MARGIN for r in subset)
        print(f"{label:14s} {len(subset):5d} {mean['exact']:6.3f} {mean['refined']:7.3f} "
              f"{verdict(mean['refined'] >= GOAL_MEAN_IOU):>13s} {mean['grabcut']:7.3f} "
              f"{margin:+7.3f} {worst['name'][:14]:>14s} {verdict(margin >= -GOAL_MARGIN) + f' {within}/{len(subset)}':>14s} "
              f"{ratio1:7.3f} {verdict(ratio1 <= GOAL_TIME_1):>13s} "
              + (f"{'-':>7s} {'(--quick)':>13s} {wall1:7.3f} / -  " if quick else
                 f"{ratio8:7.3f} {verdict(ratio8 <= GOAL_TIME_8):>13s} {wall1:7.3f} / {wall8:5.3f}")
              + f" {sum(r['t_gc'] for r in subset) / sum(r['t_exact'] for r in subset):8.1f}")
    print("(worst ref-GC: the case furthest below GrabCut; ref1/GC, ref8/GC: time of the refined cut's stages in the "
          "process over GrabCut's, 1 and 8 threads; process: the whole process's time over GrabCut's)")
    print(f"seeds respected on every case: {all(r['seeds_kept'] for r in rows)}")


def run_large(args):
    """A 16-megapixel composite: time and peak memory of the refinement."""
    tools = os.path.join(args.build, "tools")
    presegment = os.path.join(tools, "tandor-presegment", "tandor-presegment")
    cutter = os.path.join(tools, "tandor-cut", "tandor-cut")
    os.makedirs(args.out, exist_ok=True)
    global WIDTH, HEIGHT
    WIDTH, HEIGHT = 4096, 4096
    p = {"astronaut": data.astronaut(), "coffee": data.coffee()}
    obj = fit(p["astronaut"])
    bg = fit(p["coffee"])
    shape = star(2048, 2048, 1800, 800, 7)
    rng = np.random.default_rng(7)
    image = compose(obj, bg, shape, False, False, rng, p)
    stem = os.path.join(args.out, "large")
    write_image(stem + ".ppm", image)
    obj_s, bg_s = scribbles_large(shape)
    seeds = np.zeros(image.shape, np.uint8)
    seeds[bg_s] = (0, 255, 0)
    seeds[obj_s] = (255, 0, 0)
    write_image(stem + "_seeds.ppm", seeds)
    t0 = time.perf_counter()
    subprocess.run([presegment, stem + ".ppm", "-o", stem + "_s.bmp"], check=True, capture_output=True)
    print(f"16 MP companion made in {time.perf_counter() - t0:.1f}s")
    for refine, threads in ((False, 1), (True, 1), (True, 8)):
        mask = stem + ("_refined.pgm" if refine else "_exact.pgm")
        cmd = ["/usr/bin/time", "-f", "peak %M", cutter, stem + ".ppm", stem + "_seeds.ppm", "--presegmented",
               stem + "_s.bmp", "-o", stem + "_result.bmp", "--mask", mask, "--times", "--threads", str(threads)]
        cmd += ["--refine"] if refine else []
        out = subprocess.run(cmd, check=True, capture_output=True, text=True)
        stages = {w[1]: float(w[2]) for w in (l.split() for l in out.stderr.splitlines())
                  if len(w) == 4 and w[0] == "tandor-cut:"}
        peak_kib = int([l for l in out.stderr.splitlines() if l.startswith("peak ")][-1].split()[1])
        print(f"16 MP {'refined' if refine else 'exact  '}, {threads} thread(s): " +
              " ".join(f"{k} {v:.2f}s" for k, v in stages.items()) +
              f"; peak memory {peak_kib / 1024 / 1024:.2f} GiB; IoU {iou(read_mask(mask), shape):.4f}", flush=True)
    # The worst case for memory: a node for every pixel (band 0).
    bench = os.path.join(args.build, "bench", "refine", "refine_bench")
    for band in (64, 0):
        mask = stem + f"_band{band}.pgm"
        out = subprocess.run([bench, stem + ".ppm", stem + "_seeds.ppm", stem + "_s.bmp", "--band", str(band),
                              "--mask", mask], check=True, capture_output=True, text=True,
                             env=dict(os.environ, PIXMILL_THREADS="1"))
        print(f"16 MP refine_bench: {out.stdout.strip()}; IoU {iou(read_mask(mask), shape):.4f}", flush=True)


def scribbles_large(truth):
    h, w = truth.shape
    small = transform.resize(truth.astype(float), (h // 8, w // 8), order=1) > 0.5
    obj, bg = scribbles(small)
    up = lambda m: np.kron(m, np.ones((8, 8), bool))[:h, :w]
    return up(obj) & truth, up(bg) & ~truth


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build/rel", help="the build directory (default build/rel)")
    parser.add_argument("--out", default=None, help="where cases and the contact sheet go (default: a new temporary folder)")
    parser.add_argument("--repeats", type=int, default=3, help="runs per timing; the fastest counts (default 3)")
    parser.add_argument("--half", choices=("all", "tune", "held", "fresh", "photo", "photo2", "every"), default="all",
                        help="only the tuning (even) or held-out (odd) cases, the fresh set of 10 other cases, the "
                             "photo set (photographed objects on photographs, scribbled as a user does), every one of "
                             "those (default all 18 first cases), or the second photo set, held out from all "
                             "tuning and not in every")
    parser.add_argument("--quick", action="store_true",
                        help="quality only: one run of each cut, no 8-thread run (its times say little)")
    parser.add_argument("--large", action="store_true", help="the 16-megapixel run instead of the cases")
    parser.add_argument("--grabcut-cache", default=None, metavar="DIR",
                        help="keep GrabCut's masks and times here and reuse them for cases seen before "
                             "(for comparing variants of our cut; the final figures run GrabCut afresh)")
    parser.add_argument("--draw", type=int, default=0,
                        help="another draw of the noise and the scribbles for the same pictures and shapes (default 0, "
                             "the published figures): a check that a change holds for other strokes")
    args = parser.parse_args()
    if args.out is None:
        args.out = tempfile.mkdtemp(prefix="tandor-quality-")
    if args.large:
        run_large(args)
    else:
        run_cases(args)


if __name__ == "__main__":
    sys.exit(main())
