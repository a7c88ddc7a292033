#!/usr/bin/env bash
# Installs the build into a temporary prefix, under Debian's umask for users (0002), and uses the
# installed tool as a user would: the program (stripped and hardened), its manual page (also
# found by "man tweeq" through PATH), its copyright and changelog, and its completions for bash,
# zsh and fish; then removes it again as the README says (cmake/uninstall.cmake).
# The installation is the component's ("--component tweeq"), recorded in
# build/install_manifest_tweeq.txt: build/install_manifest.txt stays the record of the user's own.
# Usage: install_test.sh <build dir> <version>
set -uo pipefail
build=$1
version=$2

prefix=$(mktemp -d)
trap 'rm -rf "$prefix" "$prefix.zcompdump"' EXIT

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

source_dir=$(cd "$(dirname "$0")/.." && pwd)
if ! (umask 0002 && cmake --install "$build" --prefix "$prefix" --component tweeq) >"$prefix.log" 2>&1; then
    cat "$prefix.log"
    rm -f "$prefix.log"
    echo "FAIL: cmake --install"
    exit 1
fi
rm -f "$prefix.log"
echo "installed:"
(cd "$prefix" && find . -type f | LC_ALL=C sort)

tool=$prefix/bin/tweeq
page=$prefix/share/man/man1/tweeq.1.gz
completion=$prefix/share/bash-completion/completions/tweeq
[ -x "$tool" ] || fail "no executable bin/tweeq"
for file in share/man/man1/tweeq.1.gz share/doc/tweeq/copyright share/doc/tweeq/changelog.gz \
            share/bash-completion/completions/tweeq share/zsh/site-functions/_tweeq \
            share/fish/vendor_completions.d/tweeq.fish; do
    [ -s "$prefix/$file" ] || fail "no $file"
done
gzip -t "$page" 2>/dev/null || fail "tweeq.1.gz is no gzip file"
odd_modes=$(find "$prefix" -mindepth 1 \( -type d ! -perm 0755 -o -type f ! -perm 0644 ! -perm 0755 \) -printf '%m %P\n')
[ -z "$odd_modes" ] || fail "installed under umask 0002, neither folders of 0755 nor files of 0644 or 0755: $odd_modes"

# Installed stripped, without symbols, debug information or the compiler's .comment, whatever
# the build keeps; but with the notes that the loader reads (.note.gnu.property: the ISA level,
# and the branch protection of the architecture where the program has it) as the build made them.
if command -v readelf >/dev/null; then
    sections=$(readelf -SW "$tool" 2>&1)
    for section in .symtab .debug_info .comment; do
        ! grep -qF " $section " <<<"$sections" || fail "the installed tool has a $section section"
    done
    built_properties=$(readelf -n "$build/tweeq" 2>&1 | grep 'Properties:')
    installed_properties=$(readelf -n "$tool" 2>&1 | grep 'Properties:')
    [ "$installed_properties" = "$built_properties" ] ||
        fail "the installed tool's properties [$installed_properties] are not the build's [$built_properties]"
    machine=$(readelf -h "$tool" | sed -n 's/^ *Machine: *//p')
else
    fail "readelf (binutils) is not installed; the installed tool's sections were not checked"
fi

# Hardened: PIE, stack protector, _FORTIFY_SOURCE, RELRO and immediate binding, and AArch64's
# branch protection (BTI, PAC) there. Not asked for: x86's control-flow protection (IBT, SHSTK),
# as the C start-up files of Debian 12 and 13 lack it, so that no program there has it; and
# branch protection on any other architecture, which has none (Debian 13's hardening-check
# looks for it on every one).
if command -v hardening-check >/dev/null; then
    options=(--nocfprotection)
    usage=$(hardening-check --help 2>&1)
    if [ "${machine:-}" != AArch64 ] && grep -q -- --nobranchprotection <<<"$usage"; then
        options+=(--nobranchprotection)
    fi
    report=$(hardening-check "${options[@]}" "$tool" 2>&1) || fail "hardening-check: ${report//$'\n'/;}"
    echo "hardening-check ${options[*]}:"
    echo "$report"
else
    fail "hardening-check (devscripts) is not installed; the hardening was not checked"
fi

# The installed program runs on its own, without the build tree.
out=$("$tool" --version)
[ "$out" = "tweeq $version" ] || fail "--version printed [$out]"

# A short run into a .wav file: 100 ms of 440 Hz and no gap is 4410 samples after the header.
# The device is opened on the first sending even with -o, so OpenAL Soft's null device stands in.
wav=$prefix/tone.wav
out=$(ALSOFT_DRIVERS=null "$tool" -o "$wav" -f 440 -t 100 -g 0)
status=$?
[ $status -eq 0 ] && [ -z "$out" ] || fail "-o run: exit status $status, output [$out]"
size=$(wc -c <"$wav" 2>/dev/null | tr -d ' ')
[ "$size" = $((44 + 4410 * 2)) ] || fail "-o run wrote $size bytes"
rm -f "$wav"

# A failure is reported on standard output and in the exit status.
out=$("$tool" -f 5)
status=$?
[ $status -eq 1 ] && [ "$out" = "Error: SE_INVALID_FREQUENCY" ] ||
    fail "-f 5: exit status $status, output [$out]"

# The manual page formats without a single warning.
if command -v man >/dev/null; then
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >"$prefix/page.txt")
    status=$?
    [ $status -eq 0 ] && [ -z "$warnings" ] || fail "man -l: exit status $status, warnings [$warnings]"
    grep -q "tweeq - send tone or sequence of tones" "$prefix/page.txt" || fail "man -l shows no NAME line"
    rm -f "$prefix/page.txt"

    # man finds the page of a program found through PATH (PREFIX/bin -> PREFIX/share/man).
    found=$(env -u MANPATH PATH="$prefix/bin:$PATH" man -w tweeq 2>&1)
    [ "$found" = "$page" ] || fail "man -w tweeq with $prefix/bin on PATH found [$found]"
else
    fail "man (man-db) is not installed; the manual page was not formatted"
fi

# The installed completion registers itself.
registered=$(bash --norc -c "source '$completion' && complete -p tweeq" 2>&1)
[ "$registered" = "complete -F _tweeq tweeq" ] || fail "completion: [$registered]"

# zsh and fish find the installed completions where they look for them: zsh in a folder of
# $fpath, fish (for a command on PATH) in the vendor folder under a folder of $XDG_DATA_DIRS.
command -v zsh >/dev/null || fail "zsh is not installed; its completion was not tried"
command -v fish >/dev/null || fail "fish is not installed; its completion was not tried"
if command -v zsh >/dev/null; then
    registered=$(zsh -fc 'fpath=($1 $fpath); autoload -Uz compinit; compinit -u -D -d $2
                          print -r -- $_comps[tweeq]' zsh "$prefix/share/zsh/site-functions" "$prefix.zcompdump" 2>&1)
    [ "$registered" = _tweeq ] || fail "zsh completion: [$registered]"
fi
if command -v fish >/dev/null; then
    offered=$(PATH="$prefix/bin:$PATH" XDG_DATA_DIRS="$prefix/share" XDG_CONFIG_HOME="$prefix/config" \
              fish -c 'complete -C"tweeq --m"' 2>&1 | cut -f1 | LC_ALL=C sort | tr '\n' ' ')
    [ "$offered" = "--man-page --man_page --midi-help --morse-help " ] || fail "fish completion of --m: [$offered]"
fi

# Removed again by what it recorded: no file of it is left, nor its own folder share/doc/tweeq.
if ! cmake -DMANIFEST="$build/install_manifest_tweeq.txt" -P "$source_dir/cmake/uninstall.cmake" >"$prefix.log" 2>&1; then
    cat "$prefix.log"
    fail "cmake/uninstall.cmake"
fi
rm -f "$prefix.log"
installed=$(find "$prefix/bin" "$prefix/share" ! -type d 2>/dev/null)
[ -z "$installed" ] || fail "left after uninstall.cmake: $installed"
[ ! -e "$prefix/share/doc/tweeq" ] || fail "share/doc/tweeq is left after uninstall.cmake"

[ $failures -eq 0 ] && echo "the installed tool, page, documents and completions work, and are removed again"
exit $((failures > 0))
