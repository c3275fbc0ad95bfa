#!/usr/bin/env bash
# Builds the benchmarks in the Release preset and prints one table: per case
# and size, every implementation's median time per value and its ratio to the
# case's "std" yardstick.
#
# Each benchmark runs in a process of its own, so that no case inherits the
# heap another one left behind, and the implementations of one case and size
# take turns, round after round, so that a change in the machine's load hits
# all of them alike. The median over the rounds is reported.
#
#   bench/ratios.sh                    every case
#   bench/ratios.sh 'create_numbers'   only the benchmarks matching the regex
#   ROUNDS=9 bench/ratios.sh           more rounds (default 5)
#   BENCH=path/puzzlebench bench/ratios.sh   an existing Release build, not rebuilt
set -euo pipefail
cd "$(dirname "$0")/.."

filter=${1:-.}
rounds=${ROUNDS:-5}
bench=${BENCH:-build-release/bench/puzzlebench}

if [ -z "${BENCH:-}" ]; then
    cmake --preset release >/dev/null
    cmake --build --preset release --target puzzlebench >/dev/null
fi
if [ ! -x "$bench" ]; then
    echo "puzzlebench was not built (is Google Benchmark installed?)" >&2
    exit 1
fi

results=$(mktemp)
trap 'rm -f "$results"' EXIT

# Names are case/impl/n; group them by case and n, in the order listed.
mapfile -t names < <("$bench" --benchmark_list_tests --benchmark_filter="$filter")
mapfile -t groups < <(printf '%s\n' "${names[@]}" | awk -F/ '!seen[$1 "/" $3]++ { print $1 "/" $3 }')

for group in "${groups[@]}"; do
    kind=${group%/*} n=${group#*/}
    for ((round = 0; round < rounds; ++round)); do
        for name in "${names[@]}"; do
            [[ $name == "$kind"/*/"$n" ]] || continue
            "$bench" --benchmark_filter="^${name}\$" --benchmark_format=csv 2>/dev/null |
                grep "^\"$name\"," >>"$results"
        done
    done
done

# A CSV row starts "case/impl/n",iterations,real_time,cpu_time,time_unit. The
# k-th sample of every implementation of a case and size comes from round k,
# so each is divided by the yardstick's sample of its own round; the table
# shows the median of those ratios and their lowest and highest.
awk -F, '
    function ns(t, u) {
        return t * (u == "ms" ? 1e6 : u == "us" ? 1e3 : u == "s" ? 1e9 : 1)
    }
    function sort(v, m,    i, j, tmp) {
        for (i = 2; i <= m; ++i)
            for (j = i; j > 1 && v[j - 1] > v[j]; --j) { tmp = v[j]; v[j] = v[j - 1]; v[j - 1] = tmp }
    }
    function median(v, m) {
        return m % 2 ? v[(m + 1) / 2] : (v[m / 2] + v[m / 2 + 1]) / 2
    }
    {
        name = $1; gsub(/"/, "", name)
        split(name, part, "/")
        key = part[1] "/" part[3]
        if (!(key in seen)) { seen[key] = 1; order[++keys] = key }
        if (!(name in count)) impls[key] = impls[key] " " part[2]
        sample[name, ++count[name]] = ns($4, $5)
    }
    END {
        printf "%-17s %-9s %9s %10s %7s %13s\n", "case", "impl", "n", "ns/value", "x std", "(range)"
        for (k = 1; k <= keys; ++k) {
            key = order[k]; split(key, part, "/"); n = part[2]
            std = part[1] "/std/" n
            m = split(impls[key], list, " ")
            for (i = 1; i <= m; ++i) {
                name = part[1] "/" list[i] "/" n
                c = count[name]
                for (r = 1; r <= c; ++r) t[r] = sample[name, r]
                sort(t, c)
                ratio = "-"; range = ""
                if (std in count && count[std] == c) {
                    for (r = 1; r <= c; ++r) q[r] = sample[name, r] / sample[std, r]
                    sort(q, c)
                    ratio = sprintf("%.2f", median(q, c))
                    range = sprintf("(%.2f-%.2f)", q[1], q[c])
                }
                printf "%-17s %-9s %9d %10.1f %7s %13s\n", part[1], list[i], n, median(t, c) / n, ratio, range
            }
        }
    }' "$results"
