#!/usr/bin/env bash
# Makes sure the Debian packages the build needs are present (see ensure_packages.sh).
set -euo pipefail

packages=(cmake make g++ libsqlite3-dev nlohmann-json3-dev libcli11-dev libgtest-dev librapidcheck-dev libxml2-utils
          clang-format)
if [ "${HOOK_CHAIN_WITH_BENCH_TOOLS:-0}" = 1 ]; then
    packages+=(valgrind)
fi
exec "$(dirname "$0")/ensure_packages.sh" "${packages[@]}"
