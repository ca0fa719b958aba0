#!/usr/bin/env bash
# Makes sure the Debian packages the build needs are present. As root it installs what is missing;
# otherwise it names the apt-get line to run and fails.
set -euo pipefail

packages=(cmake make g++ libsqlite3-dev nlohmann-json3-dev libcli11-dev libgtest-dev libxml2-utils)
if [ "${HOOK_CHAIN_WITH_BENCH_TOOLS:-0}" = 1 ]; then
    packages+=(valgrind)
fi

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
    echo "installing missing packages: ${missing[*]}" >&2
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
else
    echo "missing Debian packages; run as root:" >&2
    echo "  apt-get update && apt-get install -y ${missing[*]}" >&2
    exit 1
fi
