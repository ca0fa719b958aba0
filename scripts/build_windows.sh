#!/usr/bin/env bash
# The cross build for 64-bit Windows with mingw-w64, in build-windows/ (or
# HOOK_CHAIN_WINDOWS_BUILD_DIR), with what it needs installed as root (scripts/deps_windows.sh).
# Called by scripts/test_windows.sh and bench/run explore-windows.
set -euo pipefail
cd "$(dirname "$0")/.."
initial_cache=$(scripts/deps_windows.sh | tail -n 1)
dir=${HOOK_CHAIN_WINDOWS_BUILD_DIR:-build-windows}

# Benchmarks measure Linux processes; they stay out of this build. Nothing here reads debug
# information, and under Wine a program starts faster without it (the doubles are 3 MB instead of
# 17; a fault row of kez_contract took 0.85 of its time), so the build compiles none and strips
# what the libraries it links bring. A warning fails it, as it fails scripts/test's other builds.
cmake -S . -B "$dir" -C "$initial_cache" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
    -DCMAKE_COMPILE_WARNING_AS_ERROR=ON \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" \
    -DCMAKE_EXE_LINKER_FLAGS_RELWITHDEBINFO="-s" \
    -DHOOK_CHAIN_BUILD_BENCH=OFF "-DCLI_PATH=${CLI_PATH:-}" >/dev/null
cmake --build "$dir" -j"$(nproc)" >/dev/null
