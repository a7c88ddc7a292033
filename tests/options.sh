# The option list of the tool, from one source: the names of its option table (every spelling
# of every option), as tests/option_names prints them. One a line, sorted. The completions and
# the fuzz dictionary are checked against it.
# Usage: source tests/options.sh; tweeq_options <built option_names>
#        manual_options <built tweeq>: the options that the OPTIONS section of the manual page
#        names, one a line, sorted
tweeq_options() {
    "$1" | LC_ALL=C sort -u
}

manual_options() {
    "$1" --man-page | sed -n '/^\.SH OPTIONS/,/^\.SH /p' | grep '^\.BR ' |
        sed -e 's/^\.BR //' -e 's/\\fR//g' -e 's/\\fI[^ ]*//g' -e 's/"[^"]*"//g' -e 's/\\-/-/g' |
        tr ' ' '\n' | grep '^-' | LC_ALL=C sort -u
}
