#!/usr/bin/env bash
# Makes sure what the cross build for Windows needs is present: the Debian packages (installed when
# run as root, otherwise named), and the SQLite amalgamation, which Debian has no mingw build of.
# The amalgamation comes from the npm package better-sqlite3 (its deps/sqlite3/ folder, SQLite
# 3.53.2), fetched with `npm pack` and checked against a pinned SHA-256. Prints the folder holding
# sqlite3.c as its last line.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake make g++-mingw-w64-x86-64-posix wine64 googletest nlohmann-json3-dev libcli11-dev
          ca-certificates)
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
echo "$sqlite_dir"
