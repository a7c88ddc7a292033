# bash completion for tweeq                                   -*- shell-script -*-
#
# Installed as share/bash-completion/completions/tweeq, where bash-completion loads it the first
# time tweeq is completed; it can also be sourced by hand. It needs nothing from bash-completion.
#
# tweeq gives every valued option the next argument as its value, whatever it looks like, so the
# words are walked from the left to find out whether the word being completed is a value.

# Options that take the next argument as their value.
_tweeq_valued_options=(-f -t -g -r -b -m -w --paris-wpm --codex-wpm -x --farnsworth --wss
                       -c -i --play -o --wav)

# Every option, valued or not.
_tweeq_options=(-f -t -g -r -p -b -m -w --paris-wpm --codex-wpm -x --farnsworth --wss --fcc
                -c -i --play -I -e -o --wav --midi-help --morse-help --version -v --help -h
                --man-page --man_page --license)

_tweeq_is_valued()
{
    local option
    for option in "${_tweeq_valued_options[@]}"; do
        [[ $1 == "$option" ]] && return 0
    done
    return 1
}

# The option whose value is the word at index $1 of COMP_WORDS, or nothing.
_tweeq_value_of()
{
    local i=1
    while ((i < $1)); do
        if _tweeq_is_valued "${COMP_WORDS[i]}"; then
            if ((i + 1 == $1)); then
                printf '%s' "${COMP_WORDS[i]}"
                return
            fi
            ((i += 2))
        else
            ((i += 1))
        fi
    done
}

# Adds the lines of standard input to COMPREPLY.
_tweeq_add_lines()
{
    local line
    while IFS= read -r line; do
        COMPREPLY+=("$line")
    done
}

_tweeq()
{
    local cur=${COMP_WORDS[COMP_CWORD]}
    COMPREPLY=()
    case $(_tweeq_value_of "$COMP_CWORD") in
    -i | -o | --wav)
        compopt -o filenames 2>/dev/null
        _tweeq_add_lines < <(compgen -f -- "$cur")
        ;;
    --play)
        compopt -o filenames 2>/dev/null
        _tweeq_add_lines < <(compgen -d -- "$cur")
        _tweeq_add_lines < <(compgen -f -X '!*.[wW][aA][vV]' -- "$cur")
        ;;
    "")
        _tweeq_add_lines < <(compgen -W "${_tweeq_options[*]}" -- "$cur")
        ;;
    *)
        # A number, a MIDI string or a Morse text: nothing to offer.
        ;;
    esac
}

complete -F _tweeq tweeq
