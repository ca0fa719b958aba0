#!/usr/bin/env bash
# deps_rapidcheck_windows.sh CACHE: RapidCheck for the cross build, which Debian ships for Linux
# only. Fetches Debian's source package of the version librapidcheck-dev has (the one the Linux
# build links), builds it with mingw-w64 (its own CMake build, static, -O2) and installs it under
# CACHE, where later runs find it. Prints the install prefix as its last line.
#
# apt-get source needs a deb-src entry. It gets one of its own, beside the deb entry that offers
# librapidcheck-dev (same address, suite, component and key), in a sources list and package lists
# of its own in a temporary folder: the machine's apt sources and lists stay as they were.
set -euo pipefail
cd "$(dirname "$0")/.."
cache=$1
repo=$PWD

package=librapidcheck-dev
# A machine whose package lists were emptied (as container images are) knows no deb entry until
# apt reads them again.
read_lists_if_empty() {
    if [ "$(id -u)" -eq 0 ] && ! apt-cache policy "$package" | grep -q '://'; then
        apt-get update -qq >&2
    fi
}
version=$(dpkg-query -W -f='${Version}' "$package" 2>/dev/null || true)
if [ -z "$version" ]; then
    read_lists_if_empty
    version=$(apt-cache policy "$package" | awk '/Candidate:/ { print $2 }')
fi
if [ -z "$version" ] || [ "$version" = "(none)" ]; then
    echo "apt knows no $package: no RapidCheck version to build for Windows" >&2
    exit 1
fi
# The source package's name and version, which a binary-only rebuild would make differ.
source_field=$(apt-cache show --no-all-versions "$package=$version" 2>/dev/null |
    sed -n 's/^Source: //p' || true)
source_name=${source_field%% *}
source_name=${source_name:-rapidcheck}
source_version=$version
if [[ $source_field =~ \((.*)\) ]]; then source_version=${BASH_REMATCH[1]}; fi

compiler=x86_64-w64-mingw32-g++-posix
# A static library is only as good as the compiler it was built for.
prefix=$cache/rapidcheck-$source_version-mingw-w64-$($compiler -dumpfullversion)
# A prefix made before it carried the integrations' headers (below) is made again.
if [ -f "$prefix/.complete" ] && [ -f "$prefix/include/rapidcheck/gtest.h" ]; then
    echo "$prefix"
    exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/apt/lists/partial" "$work/apt/cache/archives/partial" "$work/apt/parts" \
    "$work/source"
# As root apt downloads as the user _apt, who must reach the lists and write the sources.
chmod 755 "$work"
if [ "$(id -u)" -eq 0 ] && id _apt >/dev/null 2>&1; then chown _apt "$work/source"; fi

read_lists_if_empty
# The deb entry the version comes from, as apt-cache policy names it:
# "500 http://deb.debian.org/debian bookworm/main amd64 Packages".
deb_entry() {
    apt-cache policy "$package" |
        awk -v v="$version" '{ first = ($1 == "***") ? $2 : $1 }
                             NF == 2 || $1 == "***" { found = (first == v); next }
                             found && $3 ~ /\// { print $2, $3; exit }'
}
read -r site suite_and_component < <(deb_entry) || true
suite_and_component=${suite_and_component:-}
suite=${suite_and_component%/*}
component=${suite_and_component##*/}
if [ -z "${site:-}" ] || [ -z "$suite" ]; then
    echo "no apt source offers $package $version" >&2
    exit 1
fi
# Its key: the Signed-By field of the deb822 stanza (a path, or a key written into the field), or
# signed-by= of the one-line entry. apt names the entry FILE:N, the Nth stanza or line N.
entry=$(apt-get indextargets --format '$(SOURCESENTRY)' "Site: $site" "Release: $suite" \
    "Component: $component" "Identifier: Packages" | head -n 1)
entry_file=${entry%:*}
entry_number=${entry##*:}
signed_by=
if [[ $entry_file == *.sources ]]; then
    signed_by=$(awk -v n="$entry_number" 'BEGIN { RS = ""; FS = "\n" }
        NR == n { for (i = 1; i <= NF; i++) {
                      if ($i ~ /^Signed-By:/) key = 1; else if ($i !~ /^[ \t]/) key = 0
                      if (key) print $i } }' "$entry_file")
elif [ -n "$entry_file" ]; then
    path=$(sed -n "${entry_number}p" "$entry_file" | sed -n 's/.*signed-by=\([^] ]*\).*/\1/p')
    [ -z "$path" ] || signed_by="Signed-By: $path"
fi
{
    echo "Types: deb-src"
    echo "URIs: $site"
    echo "Suites: $suite"
    echo "Components: $component"
    [ -z "$signed_by" ] || echo "$signed_by"
} >"$work/apt/parts/source.sources"

apt_private=(-o "Dir::Etc::SourceList=/dev/null" -o "Dir::Etc::SourceParts=$work/apt/parts"
             -o "Dir::State::Lists=$work/apt/lists" -o "Dir::Cache=$work/apt/cache")
echo "fetching Debian's source of $source_name $source_version ($site $suite)" >&2
apt-get "${apt_private[@]}" update -qq >&2
(cd "$work/source" &&
    apt-get "${apt_private[@]}" source -qq "$source_name=$source_version" >/dev/null)
source_dir=$(find "$work/source" -mindepth 1 -maxdepth 1 -type d | head -n 1)

echo "building RapidCheck for Windows into $prefix" >&2
rm -rf "$prefix.partial"
cmake -S "$source_dir" -B "$work/build" -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DBUILD_SHARED_LIBS=OFF \
    -DRC_ENABLE_TESTS=OFF -DRC_ENABLE_EXAMPLES=OFF -DCMAKE_INSTALL_PREFIX="$prefix.partial" \
    >/dev/null
cmake --build "$work/build" -j"$(nproc)" >/dev/null
cmake --install "$work/build" >/dev/null
# Debian's package carries the header-only integrations too (rapidcheck/gtest.h and the others),
# which the tests include; so does this one.
for extra in "$source_dir"/extras/*/include; do
    cp -R "$extra/." "$prefix.partial/include/"
done
touch "$prefix.partial/.complete"
rm -rf "$prefix"
mv "$prefix.partial" "$prefix"
echo "$prefix"
