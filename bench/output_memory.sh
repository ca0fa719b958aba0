#!/usr/bin/env bash
# The suite's peak memory against a kez whose outputs are huge or never end, beside the bundled
# kez's: each output is kept up to 16 MiB and the rest only counted, so the peak must not grow
# with what kez writes. Peak resident set sizes from bench_peak_rss (the largest process of the
# run), on two cores.
#   bench/output_memory.sh BUILD_DIR
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
kez=$(cd "$build" && "$PWD/bin/hook_chain" --help | sed -n 's/^kez under test: //p')
[ -n "$kez" ] || kez=$PWD/$build/bundled/kez

# Each writes what it says to every command, then does what the bundled kez does.
writer() {
    printf '#!/bin/sh\n%s\nexec %s "$@"\n' "$2" "$kez" >"$work/$1"
    chmod +x "$work/$1"
}
writer stdout_512m 'head -c 536870912 /dev/zero | tr "\0" " "'
writer both_512m 'head -c 536870912 /dev/zero | tr "\0" " "; head -c 536870912 /dev/zero >&2'
writer endless 'yes "output without end"'

peak() {  # label, then the command
    local label=$1
    shift
    local kib
    kib=$(taskset -c 0,1 "$build/bin/bench_peak_rss" "$@" 2>/dev/null >"$work/rss" || true; tail -n 1 "$work/rss")
    printf '%-44s %8s MiB\n' "$label" "$((kib / 1024))"
}

echo "peak resident memory of a run (target: at most 16 MiB for each output being read at once, plus"
echo "what the bundled kez's run takes; never more for more output)"
for program in hook_chain kez_contract; do
    peak "$program, bundled kez" "$build/bin/$program" --kez "$kez"
    peak "$program, 512 MiB on stdout of every run" "$build/bin/$program" --kez "$work/stdout_512m"
    peak "$program, 512 MiB on both outputs" "$build/bin/$program" --kez "$work/both_512m"
done
# Without end, a run never finishes: it is stopped after 20 s of reading.
# bench_peak_rss runs a path, never looked up on PATH.
peak "hook_chain, output without end (20 s)" "$(command -v timeout)" -s TERM 20 \
    "$build/bin/hook_chain" --kez "$work/endless"
