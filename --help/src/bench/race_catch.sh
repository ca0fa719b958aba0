#!/usr/bin/env bash
# How often kez_contract's concurrency case catches each race fault of the kez double: the case
# alone, N runs per fault (default 20), against the double, with a CPU hog running (as the soak
# has one).
# The conforming double runs as often and must pass every time. Target: every fault caught N of N,
# the conforming double passing N of N.
#   bench/race_catch.sh BUILD_DIR [N]
set -euo pipefail
build=$1
runs=${2:-20}
suite=$build/bin/kez_contract_fake
case_name=concurrent_use_loses_and_repeats_nothing
# The faults of tests/fake_kez/kez_contract_faults.cpp that only a race shows.
faults="check_drains_without_lock deliver_creates_spool_racily deliver_drops_message_when_busy
deliver_stores_expired_when_busy deliver_refuses_when_busy"

[ -x "$suite" ] || { echo "race_catch: $suite is missing (the project's tests build it)" >&2; exit 2; }
sh -c 'while :; do :; done' &
hog=$!
trap 'kill "$hog"' EXIT

# Prints how many of the runs failed the case, and the mean seconds per run.
failing_runs() {
    local fault=$1 failed=0 start end
    start=$(date +%s.%N)
    for _ in $(seq "$runs"); do
        if ! FAKE_KEZ_FAULT=$fault "$suite" --exact "$case_name" --color never >/dev/null; then
            failed=$((failed + 1))
        fi
    done
    end=$(date +%s.%N)
    echo "$failed $(echo "($end - $start) / $runs" | bc -l)"
}

echo "$case_name alone, $runs runs each, a CPU hog running on $(nproc) core(s)"
read -r failed seconds < <(failing_runs "")
printf '%-34s passed %2d of %d  (%.2f s a run; target %d of %d)\n' conforming \
    $((runs - failed)) "$runs" "$seconds" "$runs" "$runs"
for fault in $faults; do
    read -r failed seconds < <(failing_runs "$fault")
    printf '%-34s caught %2d of %d  (%.2f s a run; target %d of %d)\n' "$fault" \
        "$failed" "$runs" "$seconds" "$runs" "$runs"
done
