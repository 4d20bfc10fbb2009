#!/usr/bin/python3
"""The quality benchmark over several draws of noise and scribbles, summed up.

One draw of scribbles is one user's strokes; a change that helps that user may hurt the next.
This runs quality_bench.py --quick for every draw given, on the 42 cases of `every` and on the
held-out photo2 set, several runs at a time, and prints per set the mean IoU of the refined cut
and of GrabCut over all draws, how many cases are within 0.01 of GrabCut, and every case that is
not. GrabCut's masks are kept in a cache, so a second build compares in a fraction of the time.

    bench/quality/across_draws.py --build build/rel --draws 0,1,2,3 --json mine.json
    bench/quality/across_draws.py --build build/rel --draws 0,1,2,3 --compare mine.json
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

HERE = os.path.dirname(os.path.abspath(__file__))
MARGIN = 0.01
SET_NAMES = {"tune": "tuning half", "held": "held-out half", "new": "fresh set", "photo": "photo set",
             "pho2": "photo set 2"}


def run_one(args, draw, half):
    out = os.path.join(args.out, f"d{draw}-{half}")
    cmd = [sys.executable, os.path.join(HERE, "quality_bench.py"), "--build", args.build, "--half", half,
           "--quick", "--draw", str(draw), "--out", out, "--grabcut-cache", args.grabcut_cache]
    done = subprocess.run(cmd, capture_output=True, text=True)
    if done.returncode != 0:
        raise RuntimeError(f"draw {draw} {half} failed:\n{done.stderr}")
    rows, in_table = [], False
    for line in done.stdout.splitlines():
        if line.startswith("case "):
            in_table = True
            continue
        if in_table and not line.strip():
            break
        if in_table:
            f = line.split()
            rows.append(dict(draw=draw, name=f[0], half=f[1], exact=float(f[2]), refined=float(f[3]),
                             grabcut=float(f[4]), t_refined1=float(f[7]), t_gc=float(f[9])))
    return rows


def summary(rows):
    by_set = {}
    for r in rows:
        by_set.setdefault(r["half"], []).append(r)
    sets = [(SET_NAMES.get(h, h), by_set[h]) for h in SET_NAMES if h in by_set]
    every = [r for r in rows if r["half"] != "pho2"]
    return [(label, subset) for label, subset in sets + [("every (42 a draw)", every), ("all", rows)] if subset]


def key(r):
    return (r["draw"], r["half"], r["name"])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build/rel")
    parser.add_argument("--draws", default="0,1,2,3", help="comma-separated draws (default 0,1,2,3)")
    parser.add_argument("--halves", default="every,photo2", help="comma-separated sets (default every,photo2)")
    parser.add_argument("--jobs", type=int, default=4, help="benchmark runs at a time (default 4)")
    parser.add_argument("--out", default=None, help="keep the runs (pictures, masks, contact sheets) here (default: a temporary folder, deleted at the end)")
    cache = os.path.join(os.environ.get("XDG_CACHE_HOME") or os.path.expanduser("~/.cache"), "tandor", "grabcut")
    parser.add_argument("--grabcut-cache", default=cache,
                        help=f"where GrabCut's masks are kept between runs (default {cache})")
    parser.add_argument("--json", default=None, help="write every case's row here")
    parser.add_argument("--compare", default=None, help="rows of another build (from --json) to compare with")
    args = parser.parse_args()
    for tool in ("tandor-cut", "tandor-presegment"):
        if not os.access(os.path.join(args.build, "tools", tool, tool), os.X_OK):
            parser.error(f"{args.build} holds no built {tool}: build the project first, or name the build with --build")
    if args.out:
        report(args)
        print(f"runs: {args.out}")
    else:
        # Each run leaves about half a gigabyte of pictures: unasked for, they go.
        with tempfile.TemporaryDirectory(prefix="tandor-draws-") as scratch:
            args.out = scratch
            report(args)


def report(args):
    draws = [int(d) for d in args.draws.split(",")]
    jobs = [(d, h) for d in draws for h in args.halves.split(",")]
    with ThreadPoolExecutor(args.jobs) as pool:
        rows = [r for part in pool.map(lambda j: run_one(args, *j), jobs) for r in part]
    if args.json:
        with open(args.json, "w") as f:
            json.dump(rows, f)
    other = {}
    if args.compare:
        with open(args.compare) as f:
            other = {key(r): r for r in json.load(f)}

    print(f"draws {args.draws}; refined mean IoU over all draws (GrabCut beside it); within: cases no more "
          f"than {MARGIN} below GrabCut")
    print(f"{'set':20s} {'cases':>5s} {'refined':>7s} {'GrabCut':>7s} {'within':>9s} {'ref1/GC':>7s}"
          + (f" {'other':>7s} {'change':>7s} {'within':>9s}" if other else ""))
    for label, subset in summary(rows):
        mean = statistics.fmean(r["refined"] for r in subset)
        within = sum(r["refined"] >= r["grabcut"] - MARGIN for r in subset)
        ratio = sum(r["t_refined1"] for r in subset) / sum(r["t_gc"] for r in subset)
        line = (f"{label:20s} {len(subset):5d} {mean:7.3f} {statistics.fmean(r['grabcut'] for r in subset):7.3f} "
                f"{f'{within}/{len(subset)}':>9s} {ratio:7.3f}")
        matched = [other[key(r)] for r in subset if key(r) in other]
        if len(matched) == len(subset):
            before = statistics.fmean(r["refined"] for r in matched)
            before_within = sum(r["refined"] >= r["grabcut"] - MARGIN for r in matched)
            line += f" {before:7.3f} {mean - before:+7.3f} {f'{before_within}/{len(matched)}':>9s}"
        print(line)
    print()
    print("more than 0.01 below GrabCut:")
    for r in sorted(rows, key=lambda r: r["refined"] - r["grabcut"]):
        if r["refined"] < r["grabcut"] - MARGIN:
            was = other.get(key(r))
            print(f"  draw {r['draw']} {r['name']:22s} {r['half']:5s} refined {r['refined']:.3f} GrabCut "
                  f"{r['grabcut']:.3f} ({r['refined'] - r['grabcut']:+.3f})"
                  + (f"  other build {was['refined']:.3f}" if was else ""))
    if other:
        print()
        print("largest changes against the other build:")
        changes = sorted(((r["refined"] - other[key(r)]["refined"], r) for r in rows if key(r) in other),
                         key=lambda change: change[0])
        for change, r in changes[:6] + changes[-6:]:
            if abs(change) >= 0.005:
                print(f"  draw {r['draw']} {r['name']:22s} {r['half']:5s} {other[key(r)]['refined']:.3f} -> "
                      f"{r['refined']:.3f} ({change:+.3f})")


if __name__ == "__main__":
    sys.exit(main())
