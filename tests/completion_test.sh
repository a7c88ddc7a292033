#!/usr/bin/env bash
# The completions for bash, zsh and fish: which words each offers after which command line.
# The same cases hold for all three shells.
# Usage: completion_test.sh <bash|zsh|fish> <completion script> <built option_names>
# Exits 77 (skipped) where zsh or fish is not installed.
set -uo pipefail
shell=$1
script=$(realpath "$2")
names=$(realpath "$3")
here=$(dirname "$(realpath "$0")")

case $shell in
bash)
    # shellcheck source=/dev/null
    source "$script" || { echo "FAIL: cannot source $script"; exit 1; }
    ;;
zsh | fish)
    command -v "$shell" >/dev/null || { echo "$shell is not installed"; exit 77; }
    ;;
*)
    echo "unknown shell $shell"
    exit 2
    ;;
esac

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
files=$work/files
mkdir -p "$files/songs" "$files/with space"
touch "$files/notes.txt" "$files/tones.wav" "$files/LOUD.WAV" "$files/songs/daisy.wav" \
      "$files/with space/cq.wav"
# compinit takes a completion function from a file of the function's name.
functions=$work/zsh-functions
mkdir "$functions"
cp "$script" "$functions/_tweeq"
cd "$files" || exit 1

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# The command line of the words as typed: each quoted as the shell reads it back, the last
# one (the word being completed) left empty when it is empty.
typed() {
    local line=tweeq word
    for word in "${@:2:$#-2}"; do line+=" $(printf '%q' "$word")"; done
    [ -z "${!#}" ] && line+=" " || line+=" $(printf '%q' "${!#}")"
    printf '%s' "$line"
}

# The sorted words offered for a command line whose last word is being completed. A directory
# is offered without its final slash, which zsh and fish show and bash leaves to compopt.
offered() {
    case $shell in
    bash)
        COMP_WORDS=("$@")
        COMP_CWORD=$(($# - 1))
        COMPREPLY=()
        _tweeq
        [ ${#COMPREPLY[@]} -eq 0 ] || printf '%s\n' "${COMPREPLY[@]}"
        ;;
    zsh)
        timeout 30 zsh -f "$here/zsh_complete.zsh" "$functions" "$(typed "$@")"
        ;;
    fish)
        # Each completion comes with its description after a tab.
        timeout 30 fish --no-config -c 'source $argv[1]; complete -C $argv[2]' "$script" "$(typed "$@")" |
            cut -f1
        ;;
    esac | sed 's|/$||' | LC_ALL=C sort
}

# Every spelling that the tool accepts, as its option table names them.
# shellcheck source=tests/options.sh
source "$here/options.sh"
all_options=$(tweeq_options "$names")
[ "$(wc -l <<<"$all_options")" -eq 30 ] || fail "expected the option table's 30 spellings, got: $all_options"

lines() { [ $# -eq 0 ] || printf '%s\n' "$@" | LC_ALL=C sort; }

# Each case: the expected words (one a line, sorted), then the command line.
check() {
    local expected=$1
    shift
    local got
    got=$(offered "$@")
    [ "$got" = "$expected" ] || fail "$shell: $(typed "$@")<TAB>: expected [${expected//$'\n'/ }], got [${got//$'\n'/ }]"
}

# Options, at the start and after complete options and values.
check "$all_options" tweeq ""
check "$all_options" tweeq -
check "$all_options" tweeq -p ""
check "$all_options" tweeq -f 440 -t 200 ""
check "$(lines --farnsworth --fcc)" tweeq --f
check "$(lines --midi-help --morse-help --man-page --man_page)" tweeq --m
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

# Loading the script registers the completion for the command.
case $shell in
bash) registered=$(complete -p tweeq 2>/dev/null) ;;
zsh) registered=$(zsh -fc 'fpath=($1 $fpath); autoload -Uz compinit; compinit -u -D -d $2
                           print -r -- $_comps[tweeq]' zsh "$functions" "$work/.zcompdump") ;;
fish) registered=$(fish --no-config -c 'source $argv[1]; complete -c tweeq' "$script" | grep -c .) ;;
esac
case $shell:$registered in
bash:"complete -F _tweeq tweeq" | zsh:_tweeq | fish:[1-9]*) ;;
*) fail "$shell: no completion registered for tweeq: [$registered]" ;;
esac

[ $failures -eq 0 ] && echo "all $shell completion cases passed"
exit $((failures > 0))
