# fish completion for tweeq
#
# Installed as share/fish/vendor_completions.d/tweeq.fish, where fish loads it the first time
# tweeq is completed; it can also be sourced by hand.
#
# tweeq gives every valued option the next argument as its value, whatever it looks like, so the
# words are walked from the left to find out whether the word being completed is a value, and
# the options are offered as plain words only where an option can stand.

# The valued option whose value is the word being completed, or nothing.
function __tweeq_value_of
    set -l valued -f -t -g -r -b -m -w --paris-wpm --codex-wpm -x --farnsworth --wss \
        -c -i --play -o --wav
    set -l words (commandline -opc)
    set -l count (count $words)
    set -l i 2
    while test $i -le $count
        if contains -- $words[$i] $valued
            if test $i -eq $count
                printf '%s\n' $words[$i]
                return
            end
            set i (math $i + 2)
        else
            set i (math $i + 1)
        end
    end
end

# Whether the word being completed is the value of one of the options given.
function __tweeq_value_is
    contains -- (__tweeq_value_of) $argv
end

# Whether the word being completed can be an option.
function __tweeq_option_expected
    set -l option (__tweeq_value_of)
    test -z "$option"
end

# Directories and .wav files (in any case) that begin with the word being completed.
function __tweeq_wav_files
    set -l word (commandline -ct | string unescape)
    for path in $word*
        if test -d $path
            printf '%s/\n' $path
        else if string match -qi -- '*.wav' $path
            printf '%s\n' $path
        end
    end
end

# No files unless a value asks for them.
complete -c tweeq -f

complete -c tweeq -n __tweeq_option_expected -a -f -d 'Frequency of tone in Hz'
complete -c tweeq -n __tweeq_option_expected -a -t -d 'Duration of tone in msec'
complete -c tweeq -n __tweeq_option_expected -a -g -d 'Gap between tones in msec'
complete -c tweeq -n __tweeq_option_expected -a -r -d 'Number of times to repeat tone'
complete -c tweeq -n __tweeq_option_expected -a -p -d 'Play tone'
complete -c tweeq -n __tweeq_option_expected -a -b -d 'Quarter notes per minute'
complete -c tweeq -n __tweeq_option_expected -a -m -d 'Send MIDI notes (string, or input file if last)'
complete -c tweeq -n __tweeq_option_expected -a '-w --paris-wpm' -d 'Morse speed, PARIS words per minute'
complete -c tweeq -n __tweeq_option_expected -a --codex-wpm -d 'Morse speed, CODEX words per minute'
complete -c tweeq -n __tweeq_option_expected -a '-x --farnsworth' -d 'Character speed for Farnsworth timing'
complete -c tweeq -n __tweeq_option_expected -a --wss -d 'Word speed with extra space between words'
complete -c tweeq -n __tweeq_option_expected -a --fcc -d 'Print effective FCC code test speed'
complete -c tweeq -n __tweeq_option_expected -a -c -d 'Send Morse code (string, or input file if last)'
complete -c tweeq -n __tweeq_option_expected -a -i -d 'Input file for -m or -c'
complete -c tweeq -n __tweeq_option_expected -a --play -d 'Play .wav file written by tweeq'
complete -c tweeq -n __tweeq_option_expected -a -I -d 'Use stdin for -m or -c'
complete -c tweeq -n __tweeq_option_expected -a -e -d 'Echo each input line after sending it'
complete -c tweeq -n __tweeq_option_expected -a '-o --wav' -d 'Write .wav file containing tones'
complete -c tweeq -n __tweeq_option_expected -a --midi-help -d 'Show format of MIDI string'
complete -c tweeq -n __tweeq_option_expected -a --morse-help -d 'Show Morse code'
complete -c tweeq -n __tweeq_option_expected -a '--version -v' -d 'Show version'
complete -c tweeq -n __tweeq_option_expected -a '--help -h' -d 'Show help message'
complete -c tweeq -n __tweeq_option_expected -a '--man-page --man_page' -d 'Show source for man page'
complete -c tweeq -n __tweeq_option_expected -a --license -d 'Show software copyright and license'

# Values: files for -i, -o and --wav; directories and .wav files for --play; nothing for a
# number, a MIDI string or a Morse text.
complete -c tweeq -n '__tweeq_value_is -i -o --wav' -F
complete -c tweeq -n '__tweeq_value_is --play' -a '(__tweeq_wav_files)'
