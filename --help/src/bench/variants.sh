#!/usr/bin/env bash
# How reliably the suite passes what docs/contract.md leaves to kez: every conforming variant of
# the kez double (and the double itself) through hook_chain and kez_contract, RUNS runs each
# (default 20), with a CPU hog running. Target: every run passes.
#   bench/variants.sh BUILD_DIR [RUNS]
set -uo pipefail
build=${1:?usage: bench/variants.sh BUILD_DIR [RUNS]}
runs=${2:-20}
for program in hook_chain_fake kez_contract_fake fake_kez; do
    [ -x "$build/bin/$program" ] || { echo "variants: $build/bin/$program is missing (the project's tests build it)" >&2; exit 2; }
done
sh -c 'while :; do :; done' &
hog=$!
trap 'kill "$hog"' EXIT

variants=$(FAKE_KEZ_VARIANT=list "$build/bin/fake_kez")
echo "$runs runs of each program per variant, a CPU hog running on $(nproc) core(s)"
for variant in "" $variants; do
    line="${variant:-(the double itself)}"
    for program in hook_chain_fake kez_contract_fake; do
        passed=0
        start=$(date +%s.%N)
        for _ in $(seq "$runs"); do
            FAKE_KEZ_VARIANT=$variant "$build/bin/$program" --color never >/dev/null 2>&1 &&
                passed=$((passed + 1))
        done
        end=$(date +%s.%N)
        line+=$(printf '  %s %2d of %d (%.2f s a run)' "${program%_fake}" "$passed" "$runs" \
            "$(echo "($end - $start) / $runs" | bc -l)")
    done
    echo "$line"
done
