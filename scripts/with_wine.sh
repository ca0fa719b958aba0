#!/usr/bin/env bash
# with_wine.sh BUILD_DIR COMMAND [ARG...]: runs COMMAND with the Windows build's own Wine prefix
# (BUILD_DIR/wine) and one wineserver kept up until it ends; HOOK_CHAIN_WINE names wine64 for it.
# Whatever Wine left running is stopped when COMMAND ends, unless another run started the server.
set -euo pipefail
dir=$1
shift

# Debian keeps Wine's programs outside PATH. One wineserver stays up for the whole run: starting a
# program is then about half a second instead of seven.
wine_dir=$(dirname "$(dpkg -L wine64 | grep -m1 '/wine64$')")
export WINEPREFIX="$(cd "$dir" && pwd)/wine" WINEDEBUG=-all HOOK_CHAIN_WINE="$wine_dir/wine64"
mkdir -p "$WINEPREFIX"
# Its output is not COMMAND's: a caller reading COMMAND's through a pipe would wait for the server.
# One already up for the prefix does as well, and is left to whoever started it: a program whose
# wineserver is killed under it ends with status 0, so stopping another run's server would make its
# tests pass.
if "$wine_dir/wineserver" -p >/dev/null 2>&1 </dev/null; then
    trap '"$wine_dir/wineserver" -k 2>/dev/null || true' EXIT
fi
# The first program creates the prefix (about 18 s); do it before programs run side by side.
"$wine_dir/wine64" cmd.exe /c exit 0 >/dev/null 2>&1 </dev/null || true
"$@"
