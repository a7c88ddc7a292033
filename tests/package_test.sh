#!/usr/bin/env bash
# Makes the .deb from the build and checks what it declares and holds, and what lintian says of
# it where lintian is installed: any error or warning fails, and so does any note (I) that was
# neither mended nor overridden in the package.
# Usage: package_test.sh <build dir> <version>; exits 77 (skipped) where dpkg-deb is missing.
set -uo pipefail
build=$1
version=$2
command -v dpkg-deb >/dev/null || { echo "dpkg-deb is not installed"; exit 77; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log"
    echo "FAIL: cpack"
    exit 1
fi
deb=$(ls "$work"/*.deb)
dpkg-deb -I "$deb"
dpkg-deb -c "$deb"

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

[ "$(dpkg-deb -f "$deb" Package)" = tweeq ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "version"
# The sound goes through OpenAL Soft's shared library, so its runtime package is a dependency.
# (Listings go through variables: with pipefail, grep -q closing a pipe early would kill
# its writer and fail the check.)
depends=$(dpkg-deb -f "$deb" Depends)
tr ',' '\n' <<<"$depends" | grep -q '^ *libopenal1\( (.*)\)\? *$' ||
    fail "Depends does not name libopenal1: $(dpkg-deb -f "$deb" Depends)"

listing=$(dpkg-deb -c "$deb")
contents=$(awk '{print $NF}' <<<"$listing")
for path in ./usr/bin/tweeq ./usr/share/man/man1/tweeq.1.gz ./usr/share/doc/tweeq/copyright \
            ./usr/share/doc/tweeq/changelog.gz ./usr/share/bash-completion/completions/tweeq \
            ./usr/share/zsh/vendor-completions/_tweeq ./usr/share/fish/vendor_completions.d/tweeq.fish; do
    grep -qx -- "$path" <<<"$contents" || fail "the package does not hold $path"
done
grep -q -- '^-rwxr-xr-x .* \./usr/bin/tweeq$' <<<"$listing" || fail "/usr/bin/tweeq is not executable"

# The description's lines fit Debian's width: 80 characters with the leading space.
description=$(dpkg-deb -f "$deb" Description)
long=$(tail -n +2 <<<"$description" | awk 'length($0) > 80')
[ -z "$long" ] || fail "description lines longer than 80 characters: $long"

# The files of the package as they are installed.
root=$work/root
dpkg-deb -x "$deb" "$root"

# The copyright file names the licence that the tool prints, word for word: the stand-alone
# License paragraph of the machine-readable format (after its first line, each line indented
# by one space, " ." for an empty line) against the tool's --license text after its copyright
# line; and the copyright line's years and holder.
copyright=$root/usr/share/doc/tweeq/copyright
licence_words() { tr -s ' \n' '\n\n' | grep -v '^\.\?$'; }
in_package=$(awk -v RS= '/^License: /' "$copyright" | tail -n +2 | licence_words)
printed=$("$build/tweeq" --license | tail -n +2 | licence_words)
[ -n "$in_package" ] && [ "$in_package" = "$printed" ] ||
    fail "the copyright file's licence is not the one that tweeq --license prints"
notice=$("$build/tweeq" --license | head -1)
grep -qxF "Copyright: ${notice#Copyright (c) }" "$copyright" ||
    fail "the copyright file does not name the years and holder of [$notice]"

# The changelog's latest entry is this version.
latest=$(gzip -dc "$root/usr/share/doc/tweeq/changelog.gz" | head -1)
[[ $latest == "tweeq ($version) "* ]] || fail "the changelog begins with [$latest]"

# lintian, with every tag it has (-I: notes too, --pedantic). The overrides in the package take
# away the tags that they explain.
if command -v lintian >/dev/null; then
    tags=$(lintian -I --pedantic "$deb" 2>&1 | grep -v '^running with root privileges')
    [ -z "$tags" ] || echo "$tags"
    if grep -q '^[EWI]: ' <<<"$tags"; then
        fail "lintian: errors, warnings or notes on the package"
    else
        echo "lintian: no error, warning or note"
    fi
else
    fail "lintian is not installed; the package was not checked by it"
fi

[ $failures -eq 0 ] && echo "the package declares and holds what it should"
exit $((failures > 0))
