#!/usr/bin/env bash
# The Windows build, proven on Linux: cross-compiles for 64-bit Windows with mingw-w64 and runs
# every test under Wine, with a Wine prefix of the build's own. Installs what it needs as root
# (scripts/deps_windows.sh). Called by `scripts/test windows`.
set -euo pipefail
cd "$(dirname "$0")/.."
initial_cache=$(scripts/deps_windows.sh | tail -n 1)
dir=${HOOK_CHAIN_WINDOWS_BUILD_DIR:-build-windows}
jobs=$(nproc)

# Benchmarks measure Linux processes; they stay out of this build. Nothing here reads debug
# information, and under Wine a program starts faster without it (the doubles are 3 MB instead of
# 17; a fault row of kez_contract took 0.85 of its time), so the build compiles none and strips
# what the libraries it links bring.
cmake -S . -B "$dir" -C "$initial_cache" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" \
    -DCMAKE_EXE_LINKER_FLAGS_RELWITHDEBINFO="-s" \
    -DHOOK_CHAIN_BUILD_BENCH=OFF "-DCLI_PATH=${CLI_PATH:-}" >/dev/null
cmake --build "$dir" -j"$jobs" >/dev/null

# Debian keeps Wine's programs outside PATH. One wineserver stays up for the whole run: starting a
# program is then about half a second instead of seven.
wine_dir=$(dirname "$(dpkg -L wine64 | grep -m1 '/wine64$')")
export WINEPREFIX="$PWD/$dir/wine" WINEDEBUG=-all
mkdir -p "$WINEPREFIX"
"$wine_dir/wineserver" -p
trap '"$wine_dir/wineserver" -k 2>/dev/null || true' EXIT
# The first program creates the prefix (about 18 s); do it before tests run side by side.
"$wine_dir/wine64" cmd.exe /c exit 0 >/dev/null 2>&1 || true
# The longest test takes under a minute under Wine; a program stuck while Wine starts it fails its
# test after ten minutes instead of holding the run up (the programs it left are stopped on exit).
ctest --test-dir "$dir" -j"$jobs" --output-on-failure --timeout 600
