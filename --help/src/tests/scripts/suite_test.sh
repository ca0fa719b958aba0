#!/usr/bin/env bash
# scripts/suite as a user runs it, against this build's programs:
#   suite_test.sh <source dir> <build dir>
# `cmake` and `dpkg-query` are stand-ins that record how they were called: the build is left as it
# is (only a fresh directory is really configured), and no package is installed.
set -euo pipefail
source_dir=$1
build_dir=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fails=0
fail() {
    echo "FAIL: $*" >&2
    fails=$((fails + 1))
}

real_cmake=$(command -v cmake)
mkdir "$work/bin"
cat >"$work/bin/cmake" <<SHIM
#!/usr/bin/env bash
echo "cmake \$*" >>"$work/cmake.log"
if [[ " \$* " == *" --build "* ]]; then echo "stand-in build output"; exit 0; fi
if [[ " \$* " == *" -B $build_dir "* ]]; then echo "stand-in configure output"; exit 0; fi
exec "$real_cmake" "\$@"
SHIM
cat >"$work/bin/dpkg-query" <<SHIM
#!/usr/bin/env bash
echo "\${@: -1}" >>"$work/packages.log"
printf 'install ok installed'
SHIM
chmod +x "$work/bin/cmake" "$work/bin/dpkg-query"
suite() {
    PATH="$work/bin:$PATH" HOOK_CHAIN_BUILD_DIR="$build_dir" "$source_dir/scripts/suite" "$@"
}
contains() { [[ "$1" == *"$2"* ]]; }

# Build output and the report both reach a log that takes standard output and error.
HOOK_CHAIN_SHOW_BUILD=1 suite --exact hook_idle_sets_idle_ready >"$work/all.log" 2>&1 || true
log=$(cat "$work/all.log")
contains "$log" "stand-in configure output" || fail "the build's output is missing from the log: $log"
contains "$log" "stand-in build output" || fail "the build's output is missing from the log: $log"
contains "$log" "hook_chain: 1 passed, 0 failed" || fail "the report is missing from the log: $log"

# Testing a kez needs neither GoogleTest nor xmllint.
packages=$(cat "$work/packages.log")
for tool in libgtest-dev libxml2-utils; do
    if contains "$packages" "$tool"; then fail "scripts/suite asks for $tool"; fi
done

# A filter that selects in one program only: the other one stays quiet.
out=$(suite hook_idle_sets 2>"$work/err")
err=$(cat "$work/err")
[ -z "$err" ] || fail "a program the filter leaves empty was not quiet: $err"
contains "$out" "hook_chain: 1 passed, 0 failed" || fail "hook_chain did not run: $out"
if contains "$out" "kez_contract:"; then fail "kez_contract reported although it selected nothing: $out"; fi
# The explorer's options reach the other programs too, which ignore them, and each program writes
# its JUnit report beside the path given, under its own name but the first.
if [ -x "$build_dir/bin/kez_explore" ]; then
    out=$(suite --seed 5 --histories=1 hook_idle_sets --junit "$work/report.xml" 2>"$work/err") ||
        fail "the explorer's options stopped a run: $out $(cat "$work/err")"
    contains "$out" "hook_chain: 1 passed, 0 failed" || fail "hook_chain did not run: $out"
    reports=(report.xml report.kez_contract.xml report.kez_explore.xml)
else
    suite hook_idle_sets --junit "$work/report.xml" >/dev/null 2>&1 || fail "--junit failed"
    reports=(report.xml report.kez_contract.xml)
fi
for report in "${reports[@]}"; do
    [ -s "$work/$report" ] || fail "no JUnit report $report: $(ls "$work")"
done
grep -q 'tests="1"' "$work/report.xml" || fail "hook_chain's report is not report.xml"
# A filter that selects nothing anywhere is named by both.
suite no_such_case_anywhere >/dev/null 2>"$work/err" || true
err=$(cat "$work/err")
for program in hook_chain kez_contract; do
    contains "$err" "$program: no case selected by 'no_such_case_anywhere'" ||
        fail "$program did not name a filter that selects nothing: $err"
done

# --list names each program's block.
list=$(suite --list)
expected_chain="hook_chain:
  full_hook_chain_deliver_check_idle"
contains "$list" "$expected_chain" || fail "hook_chain's block has no heading: $list"
contains "$list" "
kez_contract:
  concurrent_use_loses_and_repeats_nothing" || fail "kez_contract's block has no heading: $list"
list=$(suite --list hooks_exit_0)
[ "$list" = "kez_contract:
  hooks_exit_0_quietly_on_error_paths" ] || fail "a filtered list shows an empty block: $list"
# ... and in JSON the two lists are one array.
json=$(suite --list --format json)
count=$(printf '%s' "$json" | python3 -c 'import json,sys; print(len(json.load(sys.stdin)))') ||
    fail "the JSON list is not one document: $json"
# Every case of every program that this build has, each once.
cases=0
programs=0
for program in hook_chain kez_contract kez_explore; do
    if [ -x "$build_dir/bin/$program" ]; then
        cases=$((cases + $("$build_dir/bin/$program" --list | grep -c .)))
        programs=$((programs + 1))
    fi
done
[ "${count:-0}" = "$cases" ] || fail "the JSON list has ${count:-no} entries, not $cases"

# --kez and HOOK_CHAIN_KEZ reach every program: each names the kez it was told to test, and a path
# the build would refuse is refused by each, before any case runs.
other_kez="$build_dir/bundled/./kez"
out=$(suite --kez "$other_kez" full_hook_chain hooks_exit_0 2>&1) || fail "--kez failed: $out"
# One selected case in each of hook_chain and kez_contract, each run naming the kez.
[ "$(printf '%s\n' "$out" | grep -c -F "kez under test: $other_kez")" = 2 ] ||
    fail "hook_chain and kez_contract did not both name the kez --kez chose: $out"
status=0
out=$(HOOK_CHAIN_KEZ=relative/kez suite full_hook_chain 2>&1) || status=$?
[ "$status" = 101 ] || fail "a relative HOOK_CHAIN_KEZ ended with status $status, not 101"
for program in hook_chain kez_contract; do
    contains "$out" "$program: HOOK_CHAIN_KEZ: must be an absolute path, got 'relative/kez'" ||
        fail "$program did not refuse a relative HOOK_CHAIN_KEZ: $out"
done
if contains "$out" "running "; then fail "a case ran with a refused HOOK_CHAIN_KEZ: $out"; fi

# A directory scripts/suite makes registers only the programs' cases with CTest, so a plain ctest
# runs nothing that was not built. The cases come from each program once it is built; this one is
# only configured (the build is a stand-in), so each program stands there as the one test that
# says it is not built.
fresh="$work/fresh-build"
PATH="$work/bin:$PATH" HOOK_CHAIN_BUILD_DIR="$fresh" "$source_dir/scripts/suite" >/dev/null 2>&1 || true
tests=$(ctest --test-dir "$fresh" -N | sed -n 's/^ *Test *#[0-9]*: //p')
[ "$(printf '%s\n' "$tests" | grep -c .)" = "$programs" ] ||
    fail "a fresh directory registers other tests: $tests"
if printf '%s\n' "$tests" | grep -v -E '^(hook_chain|kez_contract|kez_explore)_NOT_BUILT$'; then
    fail "a fresh directory registers tests other than the programs'"
fi
if grep -q -i -E '^(GTest|XMLLINT)' "$fresh/CMakeCache.txt"; then
    fail "a fresh directory looks for GoogleTest or xmllint"
fi

[ "$fails" = 0 ] && echo "scripts/suite: all checks passed"
exit "$fails"
