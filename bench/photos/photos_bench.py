#!/usr/bin/python3
"""Whole-process tandor-cut on 14 real photographs against OpenCV's GrabCut.

The photographs are scikit-image's and ImageMagick's own (no download), at
0.06 to 1 megapixel. Each gets a simulated scribble (strokes on the middle of
the picture for the object, a dashed frame near the border for the
background) and a companion made by tandor-presegment. The files are written
once into the data folder and reused.

Timed in the same run, interleaved, medians of the repeats:
- the whole tandor-cut process (start, read the picture, scribble and
  companion, cut, write the result BMP, exit), on every core (its default)
  and on 1 thread;
- GrabCut inside this one Python process: read the picture and the scribble,
  the mask initialised from the same scribbles (scribbled pixels sure, the
  rest probable by the nearer scribble), 5 iterations, the same result
  picture written as BMP;
- `tandor-cut --version`: the process start-up alone.

    bench/photos/photos_bench.py --build build/rel [--data DIR] [--repeats 5]

Prints per photograph and in total the times and the ratio to GrabCut with
the goal (<= 1/25) beside it, and the machine's cores and load.
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

import cv2
import numpy as np
from PIL import Image, ImageDraw
from skimage import data, transform

CONVERT = "/usr/bin/convert"
GOAL = 1 / 25
ITERATIONS = 5
SKIMAGE_DATA = os.path.dirname(data.__file__)


def magick(source):
    """An ImageMagick built-in as an 8-bit RGB array."""
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "m.ppm")
        subprocess.run([CONVERT, source, "-depth", "8", "-type", "TrueColor", out], check=True)
        return np.asarray(Image.open(out).convert("RGB"))


def sized(picture, width, height):
    """The picture brought to width x height (its own size when it has it)."""
    if picture.shape[1] == width and picture.shape[0] == height:
        return picture
    out = transform.resize(picture, (height, width) + picture.shape[2:], order=1, preserve_range=True,
                           anti_aliasing=width < picture.shape[1])
    return np.clip(np.rint(out), 0, 255).astype(np.uint8)


def photographs():
    """(name, picture): 14 photographs from 0.06 to 1 megapixel, two of them grey. GrabCut takes minutes
    on the larger star field and the larger tissue slides (the undecided pixels' flow), so those come small."""
    astronaut, chelsea, coffee = data.astronaut(), data.chelsea(), data.coffee()
    motorcycle = np.asarray(Image.open(os.path.join(SKIMAGE_DATA, "motorcycle_left.png")).convert("RGB"))
    return [
        ("rose", sized(magick("rose:"), 300, 198)),
        ("chelsea-small", sized(chelsea, 301, 200)),
        ("wizard", magick("wizard:")),
        ("coins", data.coins()),
        ("chelsea", chelsea),
        ("coffee", coffee),
        ("astronaut", astronaut),
        ("camera", data.camera()),
        ("rocket", data.rocket()),
        ("logo", magick("logo:")),
        ("motorcycle", motorcycle),
        ("ihc", data.immunohistochemistry()),
        ("hubble-small", sized(data.hubble_deep_field(), 344, 300)),
        ("coffee-large", sized(coffee, 1224, 816)),
    ]


def scribble(height, width):
    """Object strokes across the middle of the picture, background as a dashed frame near its border."""
    canvas = Image.new("RGB", (width, height), (0, 0, 0))
    draw = ImageDraw.Draw(canvas)
    brush = max(3, min(width, height) // 60)
    cx, cy = width / 2, height / 2
    draw.line([(cx - 0.18 * width, cy - 0.05 * height), (cx, cy + 0.12 * height), (cx + 0.16 * width, cy - 0.08 * height)],
              fill=(255, 0, 0), width=brush, joint="curve")
    draw.line([(cx, cy - 0.2 * height), (cx + 0.03 * width, cy + 0.2 * height)], fill=(255, 0, 0), width=brush)
    inset = max(brush, int(0.04 * min(width, height)))
    corners = [(inset, inset), (width - 1 - inset, inset), (width - 1 - inset, height - 1 - inset),
               (inset, height - 1 - inset), (inset, inset)]
    dash = max(10, min(width, height) // 12)
    for (x0, y0), (x1, y1) in zip(corners, corners[1:]):
        length = max(abs(x1 - x0), abs(y1 - y0))
        for start in range(0, length, 2 * dash):
            t0, t1 = start / length, min(1.0, (start + dash) / length)
            draw.line([(x0 + t0 * (x1 - x0), y0 + t0 * (y1 - y0)), (x0 + t1 * (x1 - x0), y0 + t1 * (y1 - y0))],
                      fill=(0, 255, 0), width=brush)
    return canvas


def make_files(folder, presegment):
    """The photographs, scribbles and companions in `folder`, made once: (name, picture, scribble, companion)."""
    os.makedirs(folder, exist_ok=True)
    cases = []
    for name, picture in photographs():
        stem = os.path.join(folder, name)
        paths = (stem + ".png", stem + "_seeds.png", stem + "_s.bmp")
        if not all(os.path.exists(p) for p in paths):
            Image.fromarray(picture).save(paths[0])
            scribble(picture.shape[0], picture.shape[1]).save(paths[1])
            subprocess.run([presegment, paths[0], "-o", paths[2]], check=True, capture_output=True)
        cases.append((name,) + paths)
    return cases


def grabcut(picture_path, scribble_path, out_path):
    """GrabCut read-cut-write: the whole job as a program calling OpenCV would do it. Returns its seconds."""
    start = time.perf_counter()
    bgr = cv2.imread(picture_path, cv2.IMREAD_COLOR)
    marks = cv2.imread(scribble_path, cv2.IMREAD_COLOR)
    obj = (marks[..., 2] == 255) & (marks[..., 1] == 0) & (marks[..., 0] == 0)
    bg = (marks[..., 2] == 0) & (marks[..., 1] == 255) & (marks[..., 0] == 0)
    near_obj = cv2.distanceTransform(np.where(obj, 0, 255).astype(np.uint8), cv2.DIST_L2, 5)
    near_bg = cv2.distanceTransform(np.where(bg, 0, 255).astype(np.uint8), cv2.DIST_L2, 5)
    mask = np.where(near_obj < near_bg, cv2.GC_PR_FGD, cv2.GC_PR_BGD).astype(np.uint8)
    mask[obj] = cv2.GC_FGD
    mask[bg] = cv2.GC_BGD
    bgd = np.zeros((1, 65), np.float64)
    fgd = np.zeros((1, 65), np.float64)
    cv2.grabCut(bgr, mask, None, bgd, fgd, ITERATIONS, cv2.GC_INIT_WITH_MASK)
    inside = (mask == cv2.GC_FGD) | (mask == cv2.GC_PR_FGD)
    result = np.full_like(bgr, 255)
    result[inside] = bgr[inside]
    if not cv2.imwrite(out_path, result):
        raise RuntimeError(f"can't write {out_path}")
    return time.perf_counter() - start


def process_seconds(command):
    start = time.perf_counter()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default="build/rel", help="the build folder (default build/rel)")
    parser.add_argument("--data", help="where the photographs are kept (default BUILD/bench-data/photos)")
    parser.add_argument("--repeats", type=int, default=5, help="runs of every measurement (default 5)")
    args = parser.parse_args()
    tools = os.path.join(args.build, "tools")
    cutter = os.path.join(tools, "tandor-cut", "tandor-cut")
    presegment = os.path.join(tools, "tandor-presegment", "tandor-presegment")
    for tool in (cutter, presegment):
        if not os.access(tool, os.X_OK):
            sys.exit(f"photos_bench: no {tool}; build first (or name the build folder with --build)")
    folder = args.data or os.path.join(args.build, "bench-data", "photos")
    cases = make_files(folder, presegment)
    cores = len(os.sched_getaffinity(0))
    load_before = os.getloadavg()
    out = tempfile.mkdtemp(prefix="photos_bench_")

    times = {name: {"many": [], "one": [], "grabcut": []} for name, *_ in cases}
    startup = []
    for _ in range(max(1, args.repeats)):
        for name, picture, marks, companion in cases:
            command = [cutter, picture, marks, "--presegmented", companion, "-o", os.path.join(out, name + ".bmp")]
            times[name]["many"].append(process_seconds(command))
            times[name]["one"].append(process_seconds(command + ["--threads", "1"]))
            times[name]["grabcut"].append(grabcut(picture, marks, os.path.join(out, name + "_grabcut.bmp")))
            startup.append(process_seconds([cutter, "--version"]))
    load_after = os.getloadavg()

    print(f"machine: {cores} cores, load {load_before[0]:.2f} {load_before[1]:.2f} {load_before[2]:.2f} at the start, "
          f"{load_after[0]:.2f} {load_after[1]:.2f} {load_after[2]:.2f} at the end; GrabCut on OpenCV "
          f"{cv2.__version__} with {cv2.getNumThreads()} threads, {ITERATIONS} iterations; medians of {args.repeats}")
    if cores < 8:
        print(f"note: {cores} cores; tandor-cut's default uses them all")
    print(f"{'photograph':16s} {'pixels':>9s} {'regions':>7s} {'tandor-cut':>10s} {'1 thread':>9s} "
          f"{'GrabCut':>9s} {'ratio':>7s}")
    total = {"many": 0.0, "one": 0.0, "grabcut": 0.0}
    for name, picture, _marks, companion in cases:
        with Image.open(picture) as im:
            width, height = im.size
        regions = len(np.unique(np.asarray(Image.open(companion).convert("RGB")).reshape(-1, 3), axis=0))
        median = {k: statistics.median(v) for k, v in times[name].items()}
        for k in total:
            total[k] += median[k]
        print(f"{name:16s} {width * height:9d} {regions:7d} {median['many'] * 1e3:8.1f}ms {median['one'] * 1e3:7.1f}ms "
              f"{median['grabcut'] * 1e3:7.1f}ms {median['many'] / median['grabcut']:7.4f}")
    start_ms = statistics.median(startup) * 1e3
    ratio = total["many"] / total["grabcut"]
    print(f"{'total':16s} {'':9s} {'':7s} {total['many'] * 1e3:8.1f}ms {total['one'] * 1e3:7.1f}ms "
          f"{total['grabcut'] * 1e3:7.1f}ms {ratio:7.4f}")
    print(f"tandor-cut / GrabCut over the {len(cases)} photographs: {ratio:.4f} = 1/{1 / ratio:.1f} "
          f"(goal <= 1/{1 / GOAL:.0f}: {'met' if ratio <= GOAL else 'NOT met'}); on 1 thread "
          f"{total['one'] / total['grabcut']:.4f} = 1/{total['grabcut'] / total['one']:.1f}")
    print(f"tandor-cut --version, the start-up alone: {start_ms:.1f} ms a process, "
          f"{start_ms * len(cases) / (total['many'] * 1e3) * 100:.0f}% of the total")
    for name, *_ in cases:
        for suffix in (".bmp", "_grabcut.bmp"):
            path = os.path.join(out, name + suffix)
            if os.path.exists(path):
                os.remove(path)
    os.rmdir(out)


if __name__ == "__main__":
    main()
