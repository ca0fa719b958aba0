#!/bin/sh
# A kez whose hook-check fails the way a kez with a stale spool schema does: it reads its input,
# prints nothing on standard output, gives the reason on standard error and exits 1. With
# BROKEN_KEZ_OUTPUT=hostile it prints, and exits 0, instead: a NUL, an escape, U+FFFE, U+FFFF and
# bytes that are not UTF-8. Every other command succeeds without doing anything.
cat >/dev/null
if [ "$1" = hook-check ]; then
    if [ "${BROKEN_KEZ_OUTPUT:-}" = hostile ]; then
        printf 'nul:\000 esc:\033 fffe:\357\277\276 ffff:\357\277\277 bad:\377\300\n'
        exit 0
    fi
    echo "kez: hook-check: no such column: ttl" >&2
    exit 1
fi
exit 0
