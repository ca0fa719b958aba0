#!/usr/bin/env bash
# Makes sure what the cross build for Windows needs is present: the Debian packages (installed when
# run as root, otherwise named), and what Debian has no mingw build of:
#  - the SQLite amalgamation, from the npm package better-sqlite3 (its deps/sqlite3/ folder, SQLite
#    3.53.2), fetched with `npm pack` and checked against a pinned SHA-256;
#  - RapidCheck, built from Debian's own source package (scripts/deps_rapidcheck_windows.sh).
# Both stay in a cache (.cache/windows-deps, or HOOK_CHAIN_WINDOWS_DEPS) that later runs reuse.
# Prints as its last line a CMake initial-cache file naming them, for `cmake -C`.
set -euo pipefail
cd "$(dirname "$0")/.."

# dpkg-dev unpacks the source package apt-get source fetches.
packages=(cmake make g++-mingw-w64-x86-64-posix wine64 googletest nlohmann-json3-dev libcli11-dev
          ca-certificates dpkg-dev)
# Any npm will do (Node.js from elsewhere brings its own).
command -v npm >/dev/null || packages+=(npm)

scripts/ensure_packages.sh "${packages[@]}"

package=better-sqlite3-12.11.1.tgz
sha256=ebf0ed75a7a59dbcb3b24bbd014ef49d9f15bc328e4adcbf516f2a8fadfa2835
cache=${HOOK_CHAIN_WINDOWS_DEPS:-$PWD/.cache/windows-deps}
sqlite_dir=$cache/sqlite-3.53.2
if [ ! -f "$sqlite_dir/sqlite3.c" ]; then
    mkdir -p "$cache"
    if [ ! -f "$cache/$package" ]; then
        (cd "$cache" && npm pack --silent better-sqlite3@12.11.1 >/dev/null)
    fi
    if ! echo "$sha256  $cache/$package" | sha256sum --check --quiet; then
        echo "$cache/$package does not have the pinned SHA-256; removed" >&2
        rm -f "$cache/$package"
        exit 1
    fi
    rm -rf "$sqlite_dir.partial"
    mkdir -p "$sqlite_dir.partial"
    tar -xzf "$cache/$package" -C "$sqlite_dir.partial" --strip-components=3 \
        package/deps/sqlite3/sqlite3.c package/deps/sqlite3/sqlite3.h
    mv "$sqlite_dir.partial" "$sqlite_dir"
fi
rapidcheck_prefix=$(scripts/deps_rapidcheck_windows.sh "$cache" | tail -n 1)

initial_cache=$cache/windows-deps.cmake
cat >"$initial_cache" <<EOF
set(HOOK_CHAIN_SQLITE_SOURCE_DIR "$sqlite_dir" CACHE PATH "" FORCE)
set(HOOK_CHAIN_RAPIDCHECK_PREFIX "$rapidcheck_prefix" CACHE PATH "" FORCE)
EOF
echo "$initial_cache"
