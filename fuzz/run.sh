#!/usr/bin/env bash
# Builds the fuzz targets with clang (the "fuzz" preset, in build-fuzz) and
# runs them side by side, each for a short, fixed time on a copy of its seed
# corpus in fuzz/corpus/<target>/. Exits non-zero when a target finds a
# crash, a leak, undefined behaviour or a failed check; the input that did it
# is kept in build-fuzz/findings/. Without clang or libFuzzer it says so and
# exits 0.
#
#   fuzz/run.sh              every target, 20 seconds each
#   FUZZ_SECONDS=300 fuzz/run.sh fuzz_tree
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

seconds=${FUZZ_SECONDS:-20}
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(fuzz_tree fuzz_highscore)

if ! command -v clang++ >/dev/null 2>&1; then
    echo "fuzz: clang++ not found, fuzz targets skipped"
    exit 0
fi
probe=$(mktemp -d)
running=()
# Targets still running when the script ends early are stopped.
trap 'for pid in "${running[@]}"; do [ -z "$pid" ] || kill "$pid" 2>/dev/null || true; done
      rm -rf "$probe"' EXIT
echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char *, unsigned long) { return 0; }' \
    >"$probe/probe.cpp"
if ! clang++ -fsanitize=fuzzer,address,undefined "$probe/probe.cpp" -o "$probe/probe" \
    >/dev/null 2>&1; then
    echo "fuzz: libFuzzer does not link with clang++ (clang's runtime missing?), skipped"
    exit 0
fi

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target "${targets[@]}" >/dev/null

findings=build-fuzz/findings
mkdir -p "$findings"
# Every target runs at once, each in a scratch directory of its own, so that
# nothing a target writes (not even what a crash leaves behind) lands
# anywhere else; each one's result is shown once it is done, in order.
for target in "${targets[@]}"; do
    corpus="$probe/$target"
    scratch="$probe/$target.scratch"
    mkdir -p "$corpus" "$scratch"
    cp fuzz/corpus/"$target"/* "$corpus"/
    (cd "$scratch" && TMPDIR="$scratch" "$root/build-fuzz/fuzz/$target" \
        -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$root/$findings/$target-" "$corpus") >"$probe/$target.log" 2>&1 &
    running+=($!)
done
status=0
for i in "${!targets[@]}"; do
    target=${targets[$i]}
    log="$probe/$target.log"
    echo "== $target, ${seconds}s"
    if wait "${running[$i]}"; then
        grep -E '^Done|stat::number_of_executed_units' "$log" | tail -1
    else
        status=1
        tail -n 40 "$log"
        echo "$target: finding kept in $findings/ (replay: build-fuzz/fuzz/$target <file>)"
    fi
    running[$i]=
done
exit $status
