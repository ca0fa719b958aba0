#!/usr/bin/env bash
# The Windows build, proven on Linux: cross-compiles for 64-bit Windows with mingw-w64
# (scripts/build_windows.sh) and runs every test under Wine, with a Wine prefix of the build's own
# (scripts/with_wine.sh); then installs the build, as a Windows user gets it, and runs the
# installed explorer against the installed reference kez. Installs what it needs as root. Called
# by `scripts/test windows`.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build_windows.sh
dir=${HOOK_CHAIN_WINDOWS_BUILD_DIR:-build-windows}

prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$dir" --prefix "$prefix" >/dev/null
for program in hook_chain kez_contract kez_explore hook_chain_reference_kez; do
    if [ ! -f "$prefix/bin/$program.exe" ]; then
        echo "the installed tree has no bin/$program.exe" >&2
        exit 1
    fi
done
# Wine shows the Linux root as drive Z:.
installed_kez="Z:${prefix//\//\\}\\bin\\hook_chain_reference_kez.exe"

# The longest test takes under a minute under Wine; a program stuck while Wine starts it fails its
# test after ten minutes instead of holding the run up (the programs it left are stopped on exit).
scripts/with_wine.sh "$dir" bash -c '
    set -e
    ctest --test-dir "$1" -j"$(nproc)" --output-on-failure --timeout 600
    echo "installed kez_explore.exe, three histories against the installed reference kez:"
    cmake/run_under_wine.sh "$HOOK_CHAIN_WINE" "$2/bin/kez_explore.exe" --histories 3 --kez "$3"
' with_wine "$dir" "$prefix" "$installed_kez"
