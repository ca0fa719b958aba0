#!/usr/bin/env bash
# Fails when a C++ source or header of the repository is not formatted as .clang-format says, and
# names each line that is not. Fix with `clang-format -i FILE...`.
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files -z '*.cpp' '*.hpp' | xargs -0 clang-format --dry-run -Werror
