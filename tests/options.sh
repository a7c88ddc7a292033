# The option list of the tool, from one source: the OPTIONS section of its own manual page
# (every spelling of every option), and -e, which the page does not list. One a line, sorted.
# The completions and the fuzz dictionary are checked against it.
# Usage: source tests/options.sh; tweeq_options <built tweeq>
tweeq_options() {
    {
        "$1" --man-page | sed -n '/^\.SH OPTIONS/,/^\.SH /p' | grep '^\.BR ' |
            sed -e 's/^\.BR //' -e 's/\\fR//g' -e 's/\\fI[^ ]*//g' -e 's/"[^"]*"//g' -e 's/\\-/-/g' |
            tr ' ' '\n' | grep '^-'
        printf '%s\n' -e
    } | LC_ALL=C sort -u
}
