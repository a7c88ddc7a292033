#!/usr/bin/env bash
# Makes the .deb from the build and checks what it declares and holds.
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
for path in ./usr/bin/tweeq ./usr/share/man/man1/tweeq.1 ./usr/share/bash-completion/completions/tweeq; do
    grep -qx -- "$path" <<<"$contents" || fail "the package does not hold $path"
done
grep -q -- '^-rwxr-xr-x .* \./usr/bin/tweeq$' <<<"$listing" || fail "/usr/bin/tweeq is not executable"

[ $failures -eq 0 ] && echo "the package declares and holds what it should"
exit $((failures > 0))
