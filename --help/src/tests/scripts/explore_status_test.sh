#!/usr/bin/env bash
# The explorer's live status line, as a user sees it: on a terminal (a pseudo-terminal from
# `script`) outside CI it shows histories, steps and time left, rewritten in place, and is erased
# before the summary; in CI, with --color never and in a pipe there is none of it.
#   explore_status_test.sh <kez_explore>
set -euo pipefail
explore=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fails=0
fail() {
    echo "FAIL: $*" >&2
    fails=$((fails + 1))
}
erase=$'\r\e[K'

# `script` runs the program on a pseudo-terminal and keeps what it printed in a file.
env -u CI TERM=xterm script -qfec "'$explore' --budget 2 --seed 1" "$work/tty" >/dev/null 2>&1 ||
    fail "the run on a terminal failed"
shown=$(cat "$work/tty")
status_line=$'\r''kez_explore: [0-9]+ histor(y|ies), [0-9]+ steps?, [0-9]+ s left'$'\e''\[K'
[[ $shown =~ $status_line ]] || fail "no status line on a terminal: $(cat -A "$work/tty")"
[[ $shown == *"$erase"*"kez_explore: "*" kept the contract in "* ]] ||
    fail "the status line was not erased before the summary: $(cat -A "$work/tty")"
after_erase=${shown##*"$erase"}
[[ $after_erase != *$'\e[K'* && $after_erase != *" s left"* ]] ||
    fail "a status line is left after the run: $(cat -A "$work/tty")"

for how in "CI=1" "--color never"; do
    if [ "$how" = CI=1 ]; then
        CI=1 TERM=xterm script -qfec "'$explore' --budget 1 --seed 1" "$work/quiet" >/dev/null 2>&1 ||
            fail "the run in CI failed"
    else
        env -u CI TERM=xterm script -qfec "'$explore' --budget 1 --seed 1 --color never" "$work/quiet" \
            >/dev/null 2>&1 || fail "the run with --color never failed"
    fi
    if grep -q $'\e\\[K\\| s left' "$work/quiet"; then
        fail "a status line with $how: $(cat -A "$work/quiet")"
    fi
done
env -u CI "$explore" --budget 1 --seed 1 >"$work/pipe" 2>&1 || fail "the run in a pipe failed"
if grep -q $'\r\\| s left' "$work/pipe"; then fail "a status line in a pipe: $(cat -A "$work/pipe")"; fi

[ "$fails" = 0 ] && echo "explorer status line: all checks passed"
exit "$fails"
