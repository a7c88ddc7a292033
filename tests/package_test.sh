#!/usr/bin/env bash
# Makes the .deb from the build, under umask 0002 and 0022, and checks what it declares and holds,
# and what lintian says of it: any error or warning fails, and so does any note (I) that was
# neither mended nor overridden in the package.
# Usage: package_test.sh <build dir> <version>; exits 77 (skipped) where dpkg-deb is missing.
set -uo pipefail
build=$1
version=$2
command -v dpkg-deb >/dev/null || { echo "dpkg-deb is not installed"; exit 77; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# The package twice, under Debian's umask for users (0002) and for root (0022): the same files
# with the same modes. cpack records what it installed in build/install_manifest_tweeq.txt and
# leaves build/install_manifest.txt, the record of "cmake --install build", as it was.
manifest=$build/install_manifest.txt
manifest_before=$(cat "$manifest" 2>/dev/null || echo "(none)")
touch "$work/started"
for mask in 0002 0022; do
    if ! (umask "$mask" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/umask-$mask") \
        >"$work/cpack.log" 2>&1; then
        cat "$work/cpack.log"
        echo "FAIL: cpack under umask $mask"
        exit 1
    fi
done
[ "$(cat "$manifest" 2>/dev/null || echo "(none)")" = "$manifest_before" ] ||
    fail "cpack changed $manifest, the record of what cmake --install wrote"
[ "$build/install_manifest_tweeq.txt" -nt "$work/started" ] && grep -qx /usr/bin/tweeq "$build/install_manifest_tweeq.txt" ||
    fail "cpack's installation is not recorded in $build/install_manifest_tweeq.txt"
deb=$(ls "$work"/umask-0002/*.deb)
dpkg-deb -I "$deb"
dpkg-deb -c "$deb"
# Mode, owner, size and name of each member, without its time.
members() { dpkg-deb -c "$1" | awk '{print $1, $2, $3, $NF}'; }
[ "$(members "$deb")" = "$(members "$work"/umask-0022/*.deb)" ] ||
    fail "the package made under umask 0002 differs from the one made under 0022:" \
         "$(diff <(members "$deb") <(members "$work"/umask-0022/*.deb) | tr '\n' ' ')"
odd_modes=$(members "$deb" | awk '!($1 == "drwxr-xr-x" || $1 == "-rw-r--r--" || $1 == "-rwxr-xr-x")')
[ -z "$odd_modes" ] || fail "members neither folders of 0755 nor files of 0644 or 0755: $odd_modes"
mkdir "$work/control"
dpkg-deb -e "$deb" "$work/control"
odd_modes=$(find "$work/control" -mindepth 1 ! -perm 0644 -printf '%m %P\n')
[ -z "$odd_modes" ] || fail "control files not of mode 0644: $odd_modes"

[ "$(dpkg-deb -f "$deb" Package)" = tweeq ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "version"
# The sound goes through OpenAL Soft's shared library, so its runtime package is a dependency.
# (Listings go through variables: with pipefail, grep -q closing a pipe early would kill
# its writer and fail the check.)
# Each with the lowest version that has what the tool uses (dpkg-shlibdeps).
depends=$(dpkg-deb -f "$deb" Depends)
tr ',' '\n' <<<"$depends" | grep -q '^ *libopenal1 (>= [^)]*) *$' ||
    fail "Depends does not name libopenal1 with a version: $depends"
unversioned=$(tr ',|' '\n\n' <<<"$depends" | grep -v '^ *[a-z0-9.+-]* (>= [^)]*) *$' || true)
[ -z "$unversioned" ] || fail "Depends names packages without a version: $unversioned"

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
changelog=$(gzip -dc "$root/usr/share/doc/tweeq/changelog.gz")
latest=$(head -1 <<<"$changelog")
[[ $latest == "tweeq ($version) "* ]] || fail "the changelog begins with [$latest]"

# The maintainer is the project's contact that the copyright file names, who signs the
# changelog's entries too.
contact=$(sed -n 's/^Upstream-Contact: //p' "$copyright")
maintainer=$(dpkg-deb -f "$deb" Maintainer)
[ -n "$contact" ] && [ "$maintainer" = "$contact" ] ||
    fail "the package's maintainer [$maintainer] is not the copyright file's contact [$contact]"
signers=$(sed -n 's/^ -- \(.*>\)  .*/\1/p' <<<"$changelog" | sort -u)
[ "$signers" = "$contact" ] || fail "the changelog is signed by [$signers], not by [$contact]"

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
