#!/usr/bin/env python3
"""Compares builds of puzzlebench: is one change worth keeping?

Each build reports, per case, its paired ratio to the standard library
(x_std, see paired.h). This runs the builds in turn, round after round, each
run a fresh process, and starts every round with the next build so that no
build always runs first. Within a round, every build's x_std is divided by the
first build's (the reference), which gives one ratio per round; the summary is
the median of those ratios, their range and the number of rounds, beside each
build's own median x_std.

    bench/compare.py -r 5 -f 'create_numbers/module/1000/' BASE NEW [MORE ...]
    bench/compare.py -o raw.tsv ...    also keep the raw figures
    bench/compare.py -s raw.tsv ...    summarise earlier raw files together

A build is a path to a puzzlebench binary; its name in the table is the
folder name three levels up (build-x/bench/puzzlebench gives build-x), or the
path itself. PAIRED_SECONDS is passed on.
"""

import argparse
import csv
import io
import os
import statistics
import subprocess
import sys


def label(path):
    parts = os.path.normpath(path).split(os.sep)
    return parts[-3] if len(parts) >= 3 else path


def run_once(binary, pattern):
    out = subprocess.run([binary, f"--benchmark_filter={pattern}", "--benchmark_format=csv"],
                         check=True, capture_output=True, text=True).stdout
    lines = out[out.index("name,"):]
    for row in csv.DictReader(io.StringIO(lines)):
        if row.get("error_occurred") == "true" or not row.get("x_std"):
            raise SystemExit(f"{binary}: {row['name']} failed: {row.get('error_message')}")
        case = "/".join(row["name"].split("/")[0:3:2])
        yield case, float(row["x_std"]), float(row["ns_value"])


def measure(args):
    rows = []
    builds = args.builds
    for r in range(args.rounds):
        order = builds[r % len(builds):] + builds[:r % len(builds)]
        for binary in order:
            for case, x_std, ns in run_once(binary, args.filter):
                rows.append((f"{args.tag}{r}", label(binary), case, x_std, ns))
        print(f"round {r + 1} of {args.rounds} done", file=sys.stderr)
    return rows


def summarise(rows, reference):
    table = {}
    for rnd, build, case, x_std, ns in rows:
        table.setdefault(case, {}).setdefault(build, {})[rnd] = (x_std, ns)
    print(f"{'case':<22} {'build':<10} {'rounds':>6} {'x std':>6} {'(min-max)':>13} "
          f"{'ns/value':>9} {'vs ' + reference:>12} {'(min-max)':>13}")
    for case, builds in table.items():
        ref = builds.get(reference, {})
        for build, rounds in builds.items():
            xs = [x for x, _ in rounds.values()]
            ns = [n for _, n in rounds.values()]
            line = (f"{case:<22} {build:<10} {len(xs):>6} {statistics.median(xs):>6.3f} "
                    f"{'(%.2f-%.2f)' % (min(xs), max(xs)):>13} {statistics.median(ns):>9.1f}")
            if build != reference:
                ratios = [rounds[k][0] / ref[k][0] for k in rounds if k in ref]
                if ratios:
                    line += (f" {statistics.median(ratios):>12.3f} "
                             f"{'(%.2f-%.2f)' % (min(ratios), max(ratios)):>13} n={len(ratios)}")
            print(line)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("builds", nargs="*")
    parser.add_argument("-r", "--rounds", type=int, default=5)
    parser.add_argument("-f", "--filter", default="create_numbers/module/(1000|200000)/")
    parser.add_argument("-o", "--output", help="append the raw figures to this file")
    parser.add_argument("-t", "--tag", default="", help="prefix of the round names in raw files")
    parser.add_argument("-s", "--summarise", nargs="+", metavar="RAW",
                        help="summarise raw files instead of measuring")
    parser.add_argument("--reference", help="build the others are divided by (the first)")
    args = parser.parse_args()

    if args.summarise:
        rows = []
        for path in args.summarise:
            with open(path) as raw:
                for line in raw:
                    rnd, build, case, x_std, ns = line.split("\t")
                    rows.append((f"{path}:{rnd}", build, case, float(x_std), float(ns)))
        reference = args.reference or rows[0][1]
    else:
        if len(args.builds) < 2:
            parser.error("name at least two builds")
        rows = measure(args)
        reference = args.reference or label(args.builds[0])
        if args.output:
            with open(args.output, "a") as raw:
                for row in rows:
                    raw.write("\t".join(str(v) for v in row) + "\n")
    summarise(rows, reference)


if __name__ == "__main__":
    main()
