#!/bin/sh
# Builds the libFuzzer targets with clang and runs each over its seed corpus for MINUTES
# (default 5) minutes. New inputs go to a scratch corpus beside the build, crashes to
# build-fuzz/fuzz-findings/<target>/; the committed corpus folders are only read.
#   scripts/fuzz.sh [MINUTES]
set -eu
minutes=${1:-5}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TAVIK_FUZZ_BUILD:-$root/build-fuzz}
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DTAVIK_FUZZ=ON >/dev/null
targets=$(cd "$root/fuzz" && for d in */CMakeLists.txt; do
    sed -n 's/.*tavik_add_fuzzer(\([a-z_0-9]*\).*/\1/p' "$d"; done)
built=""
for t in $targets; do
    if cmake --build "$build" --target "$t" -j"${TAVIK_JOBS:-2}" >/dev/null 2>&1; then
        built="$built $t"
    else
        echo "fuzz: $t not built (its libraries are missing from this build)" >&2
    fi
done
findings=$build/fuzz-findings
echo "fuzz: crashes go to $findings/<target>/"
# The longest input each parser needs to reach all its length limits.
max_len() {
    case $1 in
    demo_loader_fuzz) echo 8192 ;;
    *) echo 65536 ;;
    esac
}
status=0
for t in $built; do
    short=${t%_fuzz}
    seeds=$root/fuzz/corpus/$t
    [ -d "$seeds" ] || seeds=$root/fuzz/corpus/$short
    work=$build/fuzz-corpus/$t
    mkdir -p "$work" "$findings/$t"
    echo "fuzz: $t for $minutes min"
    "$build/fuzz/$t" "$work" "$seeds" -max_total_time=$((minutes * 60)) \
        -max_len="$(max_len "$t")" -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 \
        -artifact_prefix="$findings/$t/" >"$build/fuzz-$t.log" 2>&1 || status=1
    grep -E "stat::number_of_executed_units|stat::average_exec_per_sec|ERROR" \
        "$build/fuzz-$t.log" || true
    # Undefined behaviour is reported without stopping the run, so no crash file holds it:
    # say so here, with where it was, and fail.
    if grep -q "runtime error" "$build/fuzz-$t.log"; then
        echo "fuzz: $t: undefined behaviour (see $build/fuzz-$t.log):"
        grep "runtime error" "$build/fuzz-$t.log" | sort | uniq -c | head -20
        status=1
    fi
done
exit $status
