# The words that zsh's completion offers for a command line, one a line.
# Usage: zsh -f zsh_complete.zsh <folder with _tweeq> <command line>
#
# An interactive zsh runs on a pseudo-terminal with compinit and the folder first in $fpath;
# the command line is typed with a TAB after it. A wrapper around compadd prints every word
# that the completion adds (with its prefixes, unquoted) on a line of its own behind a marker,
# and a function run after the completion prints a second marker, up to which the output is
# read. The markers are spelt in pieces here, so that no echo of these lines looks like them.
zmodload zsh/zpty || exit 2
folder=$1 line=$2

zpty shell zsh -f -i
zpty -w shell 'stty -echo'
zpty -w shell "PS1='' RPS1='' PROMPT_EOL_MARK='' LISTMAX=100000"
# compinit replaces its dump file, which must therefore be a file of the test's own (given
# /dev/null, a shell running as root deletes the device and leaves a plain file in its place).
zpty -w shell "fpath=(${(q)folder} \$fpath); autoload -Uz compinit; compinit -u -D -d ${(q)folder}/.zcompdump"
# compadd with -O, -A or -D only computes matches into an array and adds nothing.
zpty -w shell 'compadd() {
  if [[ ${@[1,(i)(-|--)]} == *-(O|A|D)\ * ]]; then builtin compadd "$@"; return; fi
  local -a __tweeq_added; local -A __tweeq_opts
  builtin compadd -A __tweeq_added "$@"
  zparseopts -E -A __tweeq_opts P: p: S: s: W: J: V: X: x: d: F: M: r: R: D: O: A: E: I: i:
  local __tweeq_word
  for __tweeq_word in $__tweeq_added; do
    print -r -- "OFF""ERED:${(Q)${:-${__tweeq_opts[-P]}${__tweeq_opts[-p]}$__tweeq_word}}"
  done
  builtin compadd "$@"
}'
zpty -w shell 'comppostfuncs=(_completion_ended); _completion_ended() { print -r -- "END""ED:" }'
zpty -w shell "bindkey '^I' complete-word"
zpty -n -w shell "$line"$'\t'

output=
zpty -r shell output '*ENDED:*' || exit 2
zpty -d shell
print -r -- "${output//$'\r'/}" | sed -n 's/^.*OFFERED://p'
