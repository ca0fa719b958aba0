#!/usr/bin/env bash
# Makes sure the Debian packages the build needs are present (see ensure_packages.sh).
set -euo pipefail

# What the suite itself needs; the project's own tests add GoogleTest, xmllint and clang-format
# (HOOK_CHAIN_WITH_TEST_TOOLS=1, set by scripts/test), so testing a kez needs none of them.
packages=(cmake make g++ libsqlite3-dev nlohmann-json3-dev libcli11-dev librapidcheck-dev)
if [ "${HOOK_CHAIN_WITH_TEST_TOOLS:-0}" = 1 ]; then
    packages+=(libgtest-dev libxml2-utils clang-format)
fi
if [ "${HOOK_CHAIN_WITH_BENCH_TOOLS:-0}" = 1 ]; then
    packages+=(valgrind)
fi
exec "$(dirname "$0")/ensure_packages.sh" "${packages[@]}"
