#!/usr/bin/env bash
# The suite's own CPU, counted in instructions (callgrind counts the same for the same run however
# busy the machine is), against the kez processes it starts; and peak resident memory.
#   bench/cpu_cost.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
suite="$build/bin/hook_chain"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

instructions() { grep -m1 -E '^(summary|totals):' "$1" | awk '{print $2}'; }
own() {  # instructions of the suite process alone for one run with these arguments
    valgrind --tool=callgrind --callgrind-out-file="$out/own.out" "$suite" --color never "$@" >/dev/null 2>&1 || true
    instructions "$out/own.out"
}

# One full run with every kez child counted too.
valgrind --tool=callgrind --trace-children=yes --callgrind-out-file="$out/run.%p" \
    "$suite" --color never >"$out/report.txt" 2>/dev/null
tail -n 1 "$out/report.txt"
suite_total=0 children_total=0
declare -A kind_sum kind_count
for f in "$out"/run.*; do
    n=$(instructions "$f")
    cmd=$(grep -m1 '^cmd:' "$f")
    if [[ "$cmd" == *"/hook_chain "* ]]; then
        suite_total=$n
    else
        children_total=$((children_total + n))
        kind=$(awk '{print $3}' <<<"$cmd")
        kind_sum[$kind]=$(( ${kind_sum[$kind]:-0} + n ))
        kind_count[$kind]=$(( ${kind_count[$kind]:-0} + 1 ))
    fi
done

printf '%-44s %12s\n' "what" "instructions"
printf '%-44s %12d\n' "suite process, full run (children not followed)" "$suite_total"
printf '%-44s %12d\n' "all kez children of that run" "$children_total"
for kind in "${!kind_sum[@]}"; do
    printf '%-44s %12d  (mean of %d)\n' "one bundled kez $kind" \
        $(( kind_sum[$kind] / kind_count[$kind] )) "${kind_count[$kind]}"
done
awk -v s="$suite_total" -v c="$children_total" \
    'BEGIN { r = 100 * s / c; printf "%-44s %11.2f%%  (target <= 5%%: %s)\n", "suite / children", r, (r <= 5 ? "met" : "MISSED") }'

# Per case: the suite run with that case alone, less a run that selects nothing (start-up and exit).
baseline=$(own --exact no_case_has_this_name)
printf '%-44s %12d\n' "suite start-up and exit (no case selected)" "$baseline"
for name in $("$suite" --list); do
    n=$(own --exact "$name")
    printf '  %-42s %12d\n' "$name" $((n - baseline))
done

printf '%-44s %9s KiB\n' "peak RSS, full run (suite or a kez child)" "$("$build/bin/bench_peak_rss" "$suite" --color never | tail -n 1)"
home=$(mktemp -d)
printf '%-44s %9s KiB\n' "peak RSS, one bundled kez start and exit" \
    "$(HOME=$home "$build/bin/bench_peak_rss" "$build/bundled/kez" hook-check </dev/null 2>/dev/null | tail -n 1)"
rm -rf "$home"
