#!/usr/bin/env bash
# Guards the product against the floor of its rules: for the tree and the
# series, how much slower the module is than the fastest code those rules
# allow (bench/replica.h), and how it stands against the standard library.
#
# Every sample is a fresh process (bench/floorsample.cpp). Module, floor and
# standard library take turns, sample after sample, the one to start a round
# changing from round to round; each round gives one module/floor and one
# module/std ratio. Per case the script prints the median of those ratios,
# their interquartile range, their lowest and highest value and the number of
# rounds, and the median times. It exits with status 1 when the median
# module/floor of a case is above its bound (the column beside it), so that
# a change which moves the product away from the floor is seen; with 2 when
# it cannot run.
#
#   bench/floor.sh                          all four cases (about 3 minutes)
#   bench/floor.sh 'create'                 only the cases matching the regex
#   PAIRS=41 bench/floor.sh                 that many rounds (pairs) per case
#   BENCH=path/floorsample bench/floor.sh   an existing build, not rebuilt
#   PIN=12-14 bench/floor.sh                every sample on those processors
#   BASE=old/bench/floorsample bench/floor.sh
#                                           also that build's module in the
#                                           turns, and module/base: what a
#                                           change to the product brings
#
# It is no test: on a busy machine the ratios spread, so give them more
# rounds, or a quiet machine, before trusting a verdict.
set -euo pipefail
cd "$(dirname "$0")/.."

filter=${1:-.}
bench=${BENCH:-build-release/bench/floorsample}
if [ -z "${BENCH:-}" ]; then
    cmake --preset release >/dev/null
    cmake --build --preset release --target floorsample >/dev/null
fi
if [ ! -x "$bench" ]; then
    echo "floorsample was not built (is Google Benchmark installed?)" >&2
    exit 2
fi
pin=()
[ -n "${PIN:-}" ] && pin=(taskset -c "$PIN")

# label | floorsample's case and size | timed runs per sample | rounds | bound
cases=(
    "1M random inserts|insert 1000000|1|15|1.10"
    "createNumbers(200000)|create 200000|3|21|1.15"
    "createNumbers(1000)|create 1000|51|101|1.15"
    "getDuplicate 200k|duplicate 200000|5|31|1.10"
)
subjects=(module floor std)
if [ -n "${BASE:-}" ]; then
    [ -x "$BASE" ] || { echo "BASE=$BASE is no program" >&2; exit 2; }
    subjects+=(base)
fi

# Median, quartiles and range of the numbers on standard input, one a line,
# interpolated between neighbours as bench/paired.h does.
summary() {
    sort -g | awk '
        { v[n++] = $1 }
        function q(p,   h, i) { h = (n - 1) * p; i = int(h); return i + 1 >= n ? v[n - 1] : v[i] + (h - i) * (v[i + 1] - v[i]) }
        END { printf "%.3f (%.2f-%.2f) (%.2f-%.2f)", q(0.5), q(0.25), q(0.75), v[0], v[n - 1] }'
}

median() {
    sort -g | awk '{ v[n++] = $1 } END { h = (n - 1) / 2; i = int(h); print (i + 1 >= n ? v[n - 1] : v[i] + (h - i) * (v[i + 1] - v[i])) }'
}

started=$SECONDS
status=0
printf '%-22s %-32s %-6s %-32s %6s %27s' case "module/floor (IQR) (min-max)" bound \
    "module/std (IQR) (min-max)" rounds "ms: module floor std"
[ -n "${BASE:-}" ] && printf '  %-32s %9s' "module/base (IQR) (min-max)" "base ms"
echo
for entry in "${cases[@]}"; do
    IFS='|' read -r label arguments runs rounds bound <<<"$entry"
    [[ "$label $arguments" =~ $filter ]] || continue
    rounds=${PAIRS:-$rounds}
    declare -A time=()
    floorRatios='' stdRatios='' baseRatios='' moduleTimes='' floorTimes='' stdTimes='' baseTimes=''
    for ((round = 0; round < rounds; ++round)); do
        for ((k = 0; k < ${#subjects[@]}; ++k)); do
            subject=${subjects[(round + k) % ${#subjects[@]}]}
            program=$bench
            [ "$subject" = base ] && program=$BASE
            # shellcheck disable=SC2086 # the case and its size are two words
            time[$subject]=$("${pin[@]}" "$program" $arguments "${subject/base/module}" "$runs")
        done
        if [ -n "${BASE:-}" ]; then
            baseRatios+="$(awk -v a="${time[module]}" -v b="${time[base]}" 'BEGIN { print a / b }')"$'\n'
            baseTimes+="${time[base]}"$'\n'
        fi
        floorRatios+="$(awk -v a="${time[module]}" -v b="${time[floor]}" 'BEGIN { print a / b }')"$'\n'
        stdRatios+="$(awk -v a="${time[module]}" -v b="${time[std]}" 'BEGIN { print a / b }')"$'\n'
        moduleTimes+="${time[module]}"$'\n'
        floorTimes+="${time[floor]}"$'\n'
        stdTimes+="${time[std]}"$'\n'
    done
    floorSummary=$(printf '%s' "$floorRatios" | summary)
    ms=$(for times in "$moduleTimes" "$floorTimes" "$stdTimes"; do
        printf '%s' "$times" | median
    done | awk '{ printf " %8.3f", $1 * 1000 }')
    printf '%-22s %-32s %-6s %-32s %6d %27s' "$label" "$floorSummary" "$bound" \
        "$(printf '%s' "$stdRatios" | summary)" "$rounds" "$ms"
    if [ -n "${BASE:-}" ]; then
        printf '  %-32s %9.3f' "$(printf '%s' "$baseRatios" | summary)" \
            "$(printf '%s' "$baseTimes" | median | awk '{ print $1 * 1000 }')"
    fi
    echo
    if awk -v m="${floorSummary%% *}" -v b="$bound" 'BEGIN { exit !(m > b) }'; then
        echo "$label: module/floor ${floorSummary%% *} is above its bound $bound" >&2
        status=1
    fi
done
echo "$((SECONDS - started)) s for the run"
exit "$status"
