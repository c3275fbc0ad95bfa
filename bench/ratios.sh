#!/usr/bin/env bash
# Builds the benchmarks in the Release preset, runs them and prints one table
# of paired ratios: per case and size, the subject's time divided by that of
# the standard library's yardstick, as the median over all pairs, with the
# interquartile range, the lowest and highest ratio and the number of pairs.
# How a pair is measured (turn by turn, each sample on an emptied heap) is
# described in bench/paired.h.
#
#   bench/ratios.sh                        every case of puzzlebench (about 1.5 minutes)
#   bench/ratios.sh 'create_numbers'       only the benchmarks matching the regex
#   PAIRED_SECONDS=5 bench/ratios.sh       a longer budget per case (default 1 s)
#   STUDY=1 bench/ratios.sh                the design study, treestudy, instead
#   BENCH=path/puzzlebench bench/ratios.sh an existing build, not rebuilt
#
# On a shared machine, pin it to a few idle cores: taskset -c 12-14 bench/ratios.sh
set -euo pipefail
cd "$(dirname "$0")/.."

filter=${1:-.}
target=puzzlebench
[ -n "${STUDY:-}" ] && target=treestudy
bench=${BENCH:-build-release/bench/$target}

if [ -z "${BENCH:-}" ]; then
    cmake --preset release >/dev/null
    cmake --build --preset release --target "$target" >/dev/null
fi
if [ ! -x "$bench" ]; then
    echo "$target was not built (is Google Benchmark installed?)" >&2
    exit 1
fi

started=$SECONDS
"$bench" --benchmark_filter="$filter" --benchmark_format=csv 2>/dev/null |
    awk -F, -v started="$started" '
    # The CSV header names the columns; the counters come after the fixed ones.
    /^name,/ { for (i = 1; i <= NF; ++i) { gsub(/"/, "", $i); column[$i] = i }; next }
    !("x_std" in column) { next }
    {
        name = $1; gsub(/"/, "", name)
        split(name, part, "/")
        if (!header++)
            printf "%-17s %-9s %8s %9s %9s %6s %6s %13s %13s\n", "case", "subject", "n",
                   "ns/value", "std ns/v", "pairs", "x std", "(IQR)", "(min-max)"
        if ($column["error_occurred"] == "true") {
            printf "%-17s %-9s %8s  error: %s\n", part[1], part[2], part[3], $column["error_message"]
            next
        }
        printf "%-17s %-9s %8s %9.1f %9.1f %6d %6.2f %13s %13s\n", part[1], part[2], part[3],
               $column["ns_value"], $column["std_ns_value"], $column["pairs"], $column["x_std"],
               sprintf("(%.2f-%.2f)", $column["q1"], $column["q3"]),
               sprintf("(%.2f-%.2f)", $column["min"], $column["max"])
    }'
echo "$((SECONDS - started)) s for the run"
