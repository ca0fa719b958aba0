#!/usr/bin/env bash
# How long the explorer's default run takes against the bundled kez, and how reliably its default
# run finds each fault of the kez double: over RUNS runs (default 20) with fresh seeds, how often
# the fault is found (goal: at least 19 of 20) and how many steps its shrunk history has; the
# conforming double and each of its conforming variants must pass every run.
# Usage: bench/explore.sh BUILD_DIR [--slow] [RUNS [FAULT...]] (naming faults counts only those),
# or bench/explore.sh BUILD_DIR [--slow] RUNS --variants (only the conforming double and its
# variants). --slow makes every start of the double cost 100 ms of CPU, as a kez written in a
# scripting language does. A Windows build's programs (bench/run explore-windows) run under Wine,
# in the Wine of scripts/with_wine.sh.
set -uo pipefail
build=${1:?usage: bench/explore.sh BUILD_DIR [--slow] [RUNS [FAULT...]]}
shift
here=$(cd "$(dirname "$0")/.." && pwd)
# program NAME [ARG...]: the build's program NAME.
program() {
    local name=$1
    shift
    if [ -x "$build/bin/$name.exe" ]; then
        "$here/cmake/run_under_wine.sh" "${HOOK_CHAIN_WINE:?a Windows build runs in scripts/with_wine.sh}" \
            "$build/bin/$name.exe" "$@"
    else
        "$build/bin/$name" "$@"
    fi
}
if [ "${1:-}" = --slow ]; then
    export FAKE_KEZ_START_CPU_MS=100
    echo "every start of the double costs 100 ms of CPU"
    shift
fi
set -- "$build" "$@"
runs=${2:-20}
shift $(($# < 2 ? $# : 2))
out=$(mktemp)
trap 'rm -f "$out"' EXIT

# The fault rows' names, as the fault test lists them ("  IsFound.../NAME  # GetParam() = ...").
faults=$(program explore_fault_tests --gtest_list_tests | sed -n 's/^  IsFoundAndShrunkNamingItsRule\/\([a-z_]*\)  *#.*/\1/p')
if [ -z "$faults" ]; then
    echo "explore: no fault rows listed by $build/bin/explore_fault_tests" >&2
    exit 2
fi
# The conforming double, then each variant (FAKE_KEZ_VARIANT=list names them).
variants=("(the double itself)" $(FAKE_KEZ_VARIANT=list program fake_kez | tr -d '\r'))
timings=1
if [ "${1:-}" = --variants ]; then
    faults="" timings=0
elif [ $# -gt 0 ]; then
    faults="$*" timings=0 variants=()
fi

[ $timings = 1 ] && echo "default run against the bundled kez (target: about 20 s):"
for i in $([ $timings = 1 ] && echo 1 2 3); do
    start=$(date +%s.%N)
    program kez_explore >"$out" 2>&1
    status=$?
    end=$(date +%s.%N)
    printf '  run %d: %.1f s, exit %d, %s\n' "$i" "$(echo "$end - $start" | bc)" "$status" \
        "$(grep -o '[0-9]* histories ([0-9]* steps).*' "$out" || echo 'failed')"
done

[ ${#variants[@]} -gt 0 ] && echo "conforming doubles over $runs default runs each (goal: pass every run):"
for variant in "${variants[@]}"; do
    passed=0
    start=$(date +%s.%N)
    for ((i = 0; i < runs; i++)); do
        if FAKE_KEZ_VARIANT=${variant#(*)} program kez_explore_fake >"$out" 2>&1; then
            passed=$((passed + 1))
        else
            # A red run of a conforming double is the explorer's own fault: keep what it said.
            kept=$(mktemp "${TMPDIR:-/tmp}/explore-red-XXXXXX.log")
            cp "$out" "$kept"
            echo "  $variant failed a run; its report: $kept"
        fi
    done
    end=$(date +%s.%N)
    printf '  %s: passed %d of %d (%.1f s a run)\n' "$variant" "$passed" "$runs" \
        "$(echo "($end - $start) / $runs" | bc -l)"
done

[ -n "$faults" ] && echo "faults over $runs default runs each (goal: found in at least 19 of 20):"
for fault in $faults; do
    found=0 lengths="" seconds=""
    for ((i = 0; i < runs; i++)); do
        start=$(date +%s.%N)
        FAKE_KEZ_FAULT=$fault program kez_explore_fake >"$out" 2>&1
        status=$?
        seconds+="$(echo "$(date +%s.%N) - $start" | bc)"$'\n'
        if [ $status -eq 101 ]; then
            found=$((found + 1))
            lengths+=" $(grep -o 'broke at step [0-9]*' "$out" | grep -o '[0-9]*$')"
        fi
    done
    # A run's time is finding the fault, shrinking it and running the shrunk history for its record.
    median=$(printf '%s' "$seconds" | sort -n | awk '{ t[NR] = $1 } END { printf "%.1f", t[int((NR + 1) / 2)] }')
    echo "  $fault: found $found of $runs; shrunk history lengths:${lengths:- -}; median run ${median} s"
done
