#!/usr/bin/env bash
# The suite as a package: `cmake --install` into a temporary prefix, then each installed program,
# started from outside the source tree and the build, tests the installed reference kez through
# --kez; and CPack's .deb and .tar.gz hold the same files, the .deb declaring its dependencies.
#   install_test.sh <source dir> <build dir> <version>
set -euo pipefail
source_dir=$1
build_dir=$2
version=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fails=0
fail() {
    echo "FAIL: $*" >&2
    fails=$((fails + 1))
}
contains() { [[ "$1" == *"$2"* ]]; }

prefix="$work/prefix"
cmake --install "$build_dir" --prefix "$prefix" >"$work/install.log"
cd "$work"

programs=(hook_chain kez_contract)
if [ -e "$build_dir/bin/kez_explore" ]; then programs+=(kez_explore); fi
# The programs, the reference kez, the README and every document in docs/, no more.
docdir="$prefix/share/doc/hook_chain"
expected=$(
    for program in "${programs[@]}" hook_chain_reference_kez; do echo "bin/$program"; done
    echo share/doc/hook_chain/README.md
    (cd "$source_dir" && find docs -type f -name '*.md' | sed 's|^|share/doc/hook_chain/|')
)
installed=$(cd "$prefix" && find . -type f | sed 's|^\./||')
[ "$(printf '%s\n' "$installed" | sort)" = "$(printf '%s\n' "$expected" | sort)" ] ||
    fail "the prefix holds other files than expected: $installed"
[ -f "$docdir/README.md" ] || fail "the README was not installed"
[ -f "$docdir/docs/contract.md" ] || fail "the contract was not installed"
# The installed README's links to the documents lead to installed files.
links=$(grep -o '](docs/[^)#]*' "$docdir/README.md" | sed 's/^](//' | sort -u || true)
[ -n "$links" ] || fail "the installed README links no document in docs/"
for link in $links; do
    [ -f "$docdir/$link" ] || fail "the installed README links $link, which was not installed"
done
# Nothing a user could take for their own kez.
[ ! -e "$prefix/bin/kez" ] || fail "a program named kez was installed"

kez="$prefix/bin/hook_chain_reference_kez"
for program in "${programs[@]}"; do
    out=$("$prefix/bin/$program" --version) || fail "$program --version failed"
    [ "$out" = "$program $version" ] || fail "$program --version printed '$out'"
    args=(--kez "$kez" --color never)
    if [ "$program" = kez_explore ]; then args+=(--budget 3); fi
    status=0
    out=$(CI=1 "$prefix/bin/$program" "${args[@]}" 2>&1) || status=$?
    [ "$status" = 0 ] || fail "the installed $program failed against the installed kez: $out"
    contains "$out" "kez under test: $kez
" || fail "the installed $program did not name the installed kez: $out"
    contains "$out" "$program: " || fail "the installed $program printed no summary: $out"
done

# Without --kez, an installed program tests the reference kez installed beside it, never the kez of
# the build it came from; HOOK_CHAIN_KEZ chooses another.
status=0
out=$(CI=1 "$prefix/bin/hook_chain" --color never 2>&1) || status=$?
[ "$status" = 0 ] || fail "the installed hook_chain failed without --kez: $out"
contains "$out" "kez under test: $kez
" || fail "the installed hook_chain without --kez did not test the installed kez: $out"
! contains "$out" "$build_dir" || fail "the installed hook_chain named its build directory: $out"
out=$(CI=1 HOOK_CHAIN_KEZ="$build_dir/bundled/kez" "$prefix/bin/hook_chain" --color never 2>&1) ||
    fail "the installed hook_chain failed with HOOK_CHAIN_KEZ: $out"
contains "$out" "kez under test: $build_dir/bundled/kez
" || fail "the installed hook_chain did not test the kez of HOOK_CHAIN_KEZ: $out"

# The packages, when this machine can make them.
if command -v cpack >/dev/null && command -v dpkg-deb >/dev/null; then
    (cd "$build_dir" && cpack -B "$work/packages" >"$work/cpack.log" 2>&1) ||
        fail "cpack failed: $(cat "$work/cpack.log")"
    deb=$(find "$work/packages" -maxdepth 1 -name '*.deb' | head -n 1)
    tgz=$(find "$work/packages" -maxdepth 1 -name '*.tar.gz' | head -n 1)
    if [ -z "$deb" ] || [ -z "$tgz" ]; then
        fail "cpack made no .deb or no .tar.gz: $(ls "$work/packages")"
    else
        depends=$(dpkg-deb -f "$deb" Depends)
        for package in libc6 libsqlite3-0 libstdc++6; do
            contains "$depends" "$package" || fail "the .deb does not depend on $package: $depends"
        done
        [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "the .deb's version is not $version"
        deb_files="$(dpkg-deb -c "$deb")"$'\n'
        tgz_files="$(tar -tzf "$tgz")"$'\n'
        for program in "${programs[@]}" hook_chain_reference_kez; do
            [[ $deb_files == *"/usr/bin/$program"$'\n'* ]] || fail "the .deb has no $program: $deb_files"
            [[ $tgz_files == *"/bin/$program"$'\n'* ]] || fail "the .tar.gz has no $program: $tgz_files"
        done
        for doc in README.md docs/contract.md; do
            [[ $deb_files == *"/usr/share/doc/hook_chain/$doc"$'\n'* ]] || fail "the .deb has no $doc: $deb_files"
            [[ $tgz_files == *"/share/doc/hook_chain/$doc"$'\n'* ]] || fail "the .tar.gz has no $doc: $tgz_files"
        done
    fi
fi

[ "$fails" = 0 ] && echo "install: all checks passed"
exit "$fails"
