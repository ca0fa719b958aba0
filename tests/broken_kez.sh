#!/bin/sh
# A kez whose hook-check fails the way a kez with a stale spool schema does: it reads its input,
# prints nothing on standard output, gives the reason on standard error and exits 1. With
# BROKEN_KEZ_OUTPUT=hostile it prints, and exits 0, instead: a NUL, an escape sequence that clears
# the screen, the C1 controls CSI and OSC, U+FFFE, U+FFFF and bytes that are not UTF-8; with
# BROKEN_KEZ_OUTPUT=huge, 12 MB of "x" (below the 16 MiB the suite reads of an output); with cache_fifo or cache_zero it leaves, as its session
# cache, a FIFO or a link to /dev/zero. Every other command succeeds without doing anything.
cat >/dev/null
if [ "$1" = hook-check ]; then
    if [ "${BROKEN_KEZ_OUTPUT:-}" = hostile ]; then
        printf 'nul:\000 esc:\033[2J csi:\302\233 osc:\302\235 fffe:\357\277\276 ffff:\357\277\277 bad:\377\300\n'
        exit 0
    fi
    case "${BROKEN_KEZ_OUTPUT:-}" in
        cache_fifo) mkfifo "$ZMT_HOME/kezery/.session-cache"; exit 0 ;;
        cache_zero) ln -s /dev/zero "$ZMT_HOME/kezery/.session-cache"; exit 0 ;;
    esac
    if [ "${BROKEN_KEZ_OUTPUT:-}" = huge ]; then
        head -c 12000000 /dev/zero | tr '\000' x
        exit 0
    fi
    echo "kez: hook-check: no such column: ttl" >&2
    exit 1
fi
exit 0
