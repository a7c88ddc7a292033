#!/usr/bin/env bash
# The bash completion: which words it offers after which command line.
# Usage: completion_test.sh <completion script> <built tweeq>
set -uo pipefail
script=$(realpath "$1")
tool=$(realpath "$2")

# shellcheck source=/dev/null
source "$script" || { echo "FAIL: cannot source $script"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/songs" "$work/with space"
touch "$work/notes.txt" "$work/tones.wav" "$work/LOUD.WAV" "$work/songs/daisy.wav" \
      "$work/with space/cq.wav"
cd "$work" || exit 1

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# The sorted words offered for a command line whose last word is being completed.
offered() {
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMPREPLY=()
    _tweeq
    [ ${#COMPREPLY[@]} -eq 0 ] || printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort
}

# Every spelling that the tool accepts. The man page lists all but -e.
options_from_man_page() {
    "$tool" --man-page | sed -n '/^\.SH OPTIONS/,/^\.SH /p' | grep '^\.BR ' |
        sed -e 's/^\.BR //' -e 's/\\fR//g' -e 's/\\fI[^ ]*//g' -e 's/"[^"]*"//g' -e 's/\\-/-/g' |
        tr ' ' '\n' | grep '^-'
    printf '%s\n' -e
}
all_options=$(options_from_man_page | LC_ALL=C sort -u)
[ "$(wc -l <<<"$all_options")" -eq 29 ] || fail "expected 29 spellings in the man page and -e, got: $all_options"

lines() { [ $# -eq 0 ] || printf '%s\n' "$@" | LC_ALL=C sort; }

# Each case: the expected words (one a line, sorted), then the command line.
check() {
    local expected=$1
    shift
    local got
    got=$(offered "$@")
    [ "$got" = "$expected" ] || fail "tweeq ${*:2}<TAB>: expected [${expected//$'\n'/ }], got [${got//$'\n'/ }]"
}

# Options, at the start and after complete options and values.
check "$all_options" tweeq ""
check "$all_options" tweeq -
check "$all_options" tweeq -p ""
check "$all_options" tweeq -f 440 -t 200 ""
check "$(lines --farnsworth --fcc)" tweeq --f
check "$(lines --midi-help --morse-help --man-page)" tweeq --m
check "$(lines -m)" tweeq -b 90 -m
check "" tweeq --nonsense

# A value is free text: nothing is offered, not even when it looks like an option.
check "" tweeq -f ""
check "" tweeq -f -
check "" tweeq -w 20 -c ""
check "" tweeq -i notes.txt -c -
check "" tweeq --codex-wpm ""

# A valued option that is itself a value does not make the next word a value.
check "$all_options" tweeq -c -o ""
check "$all_options" tweeq -t -i -
check "$(lines notes.txt tones.wav LOUD.WAV songs "with space")" tweeq -c -p -o ""

# Files for -i, -o and --wav; .wav files and directories for --play.
check "$(lines notes.txt tones.wav LOUD.WAV songs "with space")" tweeq -i ""
check "$(lines notes.txt tones.wav LOUD.WAV songs "with space")" tweeq -o ""
check "$(lines tones.wav)" tweeq -f 440 --wav to
check "$(lines tones.wav LOUD.WAV songs "with space")" tweeq --play ""
check "$(lines songs/daisy.wav)" tweeq --play songs/
check "$(lines "with space/cq.wav")" tweeq --play "with space/"
check "" tweeq --play notes

# Sourcing the script registers the function for the command.
complete -p tweeq 2>/dev/null | grep -q -- '-F _tweeq tweeq$' || fail "no completion registered for tweeq"

[ $failures -eq 0 ] && echo "all completion cases passed"
exit $((failures > 0))
