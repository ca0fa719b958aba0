#!/usr/bin/env bash
# run_under_wine.sh WINE PROGRAM [ARG...]: how CTest runs a Windows program under Wine.
# Every Wine process keeps the Unix descriptors of the one that started it, so a process that never
# ends (a service of the prefix, or a child stuck while Wine starts it) would hold CTest's output
# pipe open, and CTest would wait for it forever. The program's output therefore goes to files,
# handed on once the program has ended; scripts/test_windows.sh stops what is left running when the
# whole run ends.
set -u
wine=$1
shift
out=$(mktemp) err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
"$wine" "$@" >"$out" 2>"$err" </dev/null
status=$?
cat "$out"
cat "$err" >&2
exit "$status"
