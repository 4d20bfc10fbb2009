#!/usr/bin/python3
"""tandor-cut --batch against one process per cut, on the same cores.

200 cases over eight different 0.5-megapixel photographs (816 x 612, made
from ImageMagick's built-ins), each with its companion from tandor-presegment
(made before any timing) and a seed list of its own; with --distinct every
case has a picture of its own (the eight rolled by different offsets), so
that the batch cannot share one image's regions between cases. Timed the
same cases:

  processes, one at a time   for each case `tandor-cut IMAGE SEEDS -o OUT
                             --presegmented FILE` (every core inside each cut,
                             the tool's default): what a shell loop does
  processes, all cores       the same 200 processes, as many at once as there
                             are cores, each on one thread (xargs -P)
  batch --jobs N             one process, `tandor-cut --batch LIST --jobs N`,
                             N = 1, 2, 4 and every core

Every configuration writes the same bytes (checked). Each time is the median
of --repeats runs; the ratio of the faster process way to the batch on every
core is the figure with the goal of at least 3.

    bench/batch/batch_bench.py --build build/rel [--cases 200] [--repeats 3] [--distinct] [--out DIR]
"""

import argparse
import os
import pathlib
import shutil
import statistics
import subprocess
import tempfile
import time

CONVERT = "/usr/bin/convert"
SOURCES = ["rose:", "logo:", "wizard:", "granite:", "netscape:", "plasma:fractal", "rose:", "wizard:"]
WIDTH, HEIGHT = 816, 612


def make_cases(folder, tool_dir, count, distinct):
    presegment = tool_dir / "tandor-presegment" / "tandor-presegment"
    images = []
    for k in range(count if distinct else len(SOURCES)):
        source = SOURCES[k % len(SOURCES)]
        image = folder / f"photo{k}.ppm"
        extra = ["-seed", "7"] if source.startswith("plasma") else []
        flip = ["-flop"] if k % len(SOURCES) >= 6 else []
        roll = ["-roll", f"+{k * 37 % WIDTH}+{k * 23 % HEIGHT}"] if k >= len(SOURCES) else []
        subprocess.run([CONVERT, *extra, "-size", f"{WIDTH}x{HEIGHT}", source, *flip, "-resize", f"{WIDTH}x{HEIGHT}!",
                        *roll, "-depth", "8", "-type", "TrueColor", f"PPM:{image}"], check=True)
        images.append(image)
    # The companions, made on every core before any timing.
    subprocess.run(["xargs", "-0", "-n", "1", "-P", str(os.cpu_count() or 1), str(presegment), "--threads", "1"],
                   check=True,
                   input="".join(f"{image}\0" for image in images).encode(), stdout=subprocess.DEVNULL)
    cases = []
    for i in range(count):
        image = images[i % len(images)]
        seeds = folder / f"seeds{i}.txt"
        cx, cy = WIDTH // 2 + (i * 7) % 60 - 30, HEIGHT // 2 + (i * 11) % 40 - 20
        lines = [f"{cx + d} {cy} 1" for d in range(-40, 41, 4)] + [f"{cx} {cy + d} 1" for d in range(-30, 31, 4)]
        lines += [f"{x} 5 2" for x in range(5, WIDTH - 5, 16)] + [f"5 {y} 2" for y in range(5, HEIGHT - 5, 16)]
        seeds.write_text("\n".join(lines) + "\n")
        companion = image.with_name(image.stem + "_s.bmp")
        cases.append((image, seeds, companion))
    return cases


def timed(command, **kwargs):
    start = time.perf_counter()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, **kwargs)
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", required=True, type=pathlib.Path)
    parser.add_argument("--cases", type=int, default=200)
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--out", type=pathlib.Path)
    parser.add_argument("--distinct", action="store_true", help="a picture of its own for every case")
    args = parser.parse_args()
    tools = args.build.resolve() / "tools"
    cut = tools / "tandor-cut" / "tandor-cut"
    cores = os.cpu_count() or 1
    folder = pathlib.Path(args.out or tempfile.mkdtemp(prefix="batch-bench-")).resolve()
    folder.mkdir(parents=True, exist_ok=True)
    cases = make_cases(folder, tools, args.cases, args.distinct)
    pictures = len({image for image, _, _ in cases})
    print(f"{len(cases)} cases of {WIDTH} x {HEIGHT} pixels ({WIDTH * HEIGHT / 1e6:.2f} MP) over {pictures} pictures, "
          f"{cores} cores, median of {args.repeats} runs")

    def outputs(tag):
        d = folder / tag
        shutil.rmtree(d, ignore_errors=True)
        d.mkdir()
        return [d / f"cut{i}.bmp" for i in range(len(cases))]

    results = {}

    def measure(name, run):
        times = []
        for _ in range(args.repeats):
            times.append(run(outputs(name.replace(" ", "_").replace(",", ""))))
        results[name] = statistics.median(times)

    def one_at_a_time(outs):
        start = time.perf_counter()
        for (image, seeds, companion), out in zip(cases, outs):
            subprocess.run([str(cut), str(image), str(seeds), "-o", str(out), "--presegmented", str(companion)],
                           check=True, stdout=subprocess.DEVNULL)
        return time.perf_counter() - start

    def all_cores(outs):
        lines = "".join(f"{image}\0{seeds}\0{out}\0{companion}\0"
                        for (image, seeds, companion), out in zip(cases, outs))
        return timed(["xargs", "-0", "-n", "4", "-P", str(cores), "sh", "-c",
                      f'exec "{cut}" "$1" "$2" -o "$3" --presegmented "$4" --threads 1', "cut"],
                     input=lines.encode())

    def batch(jobs):
        def run(outs):
            listing = folder / "list.tsv"
            listing.write_text("".join(f"{image}\t{seeds}\t{out}\t{companion}\n"
                                       for (image, seeds, companion), out in zip(cases, outs)))
            return timed([str(cut), "--batch", str(listing), "--jobs", str(jobs)])
        return run

    measure("processes, one at a time", one_at_a_time)
    measure("processes, all cores", all_cores)
    for jobs in sorted({1, 2, 4, cores}):
        measure(f"batch --jobs {jobs}", batch(jobs))

    reference = [p.read_bytes() for p in sorted((folder / "processes_one_at_a_time").iterdir())]
    for name in results:
        tag = name.replace(" ", "_").replace(",", "")
        produced = [p.read_bytes() for p in sorted((folder / tag).iterdir())]
        assert produced == reference, f"{name} wrote other bytes"

    print(f"{'configuration':28} {'seconds':>9} {'cuts/s':>8} {'vs batch, all cores':>20}")
    best = results[f"batch --jobs {cores}"]
    for name, seconds in results.items():
        print(f"{name:28} {seconds:9.3f} {len(cases) / seconds:8.1f} {seconds / best:19.2f}x")
    processes = min(results["processes, one at a time"], results["processes, all cores"])
    ratio = processes / best
    print(f"batch on every core is {ratio:.2f}x faster than the faster way with processes (goal: at least 3x): "
          f"{'met' if ratio >= 3 else 'not met'}")
    one = results["batch --jobs 1"]
    print("scaling of the batch: " + ", ".join(f"--jobs {j}: {one / results[f'batch --jobs {j}']:.2f}x"
                                               for j in sorted({1, 2, 4, cores})))
    print("every configuration wrote the same bytes")
    if args.out is None:
        shutil.rmtree(folder)


if __name__ == "__main__":
    main()
