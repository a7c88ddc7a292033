#!/usr/bin/env bash
# Runs every tweeq command line of README.md, in the order of the file, in one temporary working
# directory where examples/ is the source tree's, on OpenAL Soft's null device.
# Usage: readme_test.sh <README.md> <built tweeq> <source tree>
#
# Which lines, and what each must do:
# - A line of a code block (indented by four spaces, or fenced) whose command is tweeq or
#   build/tweeq, also after variable assignments or behind a "|", and also after a "$ " prompt.
#   A line that ends in a backslash goes on on the next one. It must exit with status 0.
# - A "$ " line's output is shown below it, up to the next "$ " line or the end of the block:
#   the command must print exactly that (standard output and error together), and it must exit
#   with status 1 if the output ends with an "Error: " line, else with 0.
# - In the table of "When something goes wrong", each row begins with its "Error: " messages. A
#   `tweeq ...` in the row's second column (the causes) must exit with status 1 and end its
#   standard output with the row's message; one in the third column (the fix) must exit with 0.
# Where a line has neither -o, --wav nor --play, the tool writes into a temporary .wav file
# (an "-o" before the line's own arguments), so that nothing plays for long in real time.
# The table must also name every "Error: " line that the tool can print (src/sound/status.cpp).
set -uo pipefail
readme=$(realpath "$1")
tool=$(realpath "$2")
source_tree=$(realpath "$3")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin" "$work/run" "$work/run/build" "$work/run/out"
ln -s "$source_tree/examples" "$work/run/examples"
# tweeq and build/tweeq: the tool, with "-o FILE" first while TWEEQ_README_WAV is set.
cat >"$work/bin/tweeq" <<END
#!/usr/bin/env bash
if [ -n "\${TWEEQ_README_WAV:-}" ]; then exec "$tool" -o "\$TWEEQ_README_WAV" "\$@"; fi
exec "$tool" "\$@"
END
chmod +x "$work/bin/tweeq"
ln -s "$work/bin/tweeq" "$work/run/build/tweeq"
export PATH="$work/bin:$PATH" ALSOFT_DRIVERS=null

failures=0
commands=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# Runs a command line; $2 is the exit status it must end with, $3 the whole output it must
# print and $4 the last line of its standard output, each unchecked where it is "$unchecked".
unchecked=$'\x01'
run() {
    local line=$1 want_status=$2 want_output=${3-$unchecked} want_last=${4-$unchecked}
    local wav=
    [[ " $line " =~ [[:space:]](-o|--wav|--play)[[:space:]] ]] || wav=$work/written.wav
    commands=$((commands + 1))
    (cd "$work/run" && TWEEQ_README_WAV=$wav timeout 120 bash -c "$line" </dev/null \
        >"$work/stdout" 2>"$work/stderr")
    local status=$?
    rm -f "$work/written.wav"
    local output last
    output=$(cat "$work/stdout" "$work/stderr")
    last=$(tail -n 1 "$work/stdout")
    if [ "$status" -ne "$want_status" ]; then
        fail "$line: exit status $status, not $want_status; it printed: $output"
    elif [ "$want_output" != "$unchecked" ] && [ "$output" != "$want_output" ]; then
        fail "$line: printed [$output], not [$want_output]"
    elif [ "$want_last" != "$unchecked" ] && [ "$last" != "$want_last" ]; then
        fail "$line: ended with [$last], not [$want_last]"
    fi
}

is_tool_line() {
    [[ $1 =~ ^([A-Za-z_][A-Za-z_0-9]*=[^[:space:]]*[[:space:]]+)*(build/)?tweeq([[:space:]]|$) ||
       $1 =~ \|[[:space:]]*(build/)?tweeq([[:space:]]|$) ]]
}

# A "$ " command of a code block, waiting for its shown output.
prompt_line=
prompt_output=
finish_prompt() {
    if [ -n "$prompt_line" ]; then
        local status=0
        [[ $(tail -n 1 <<<"$prompt_output") == "Error: "* ]] && status=1
        run "$prompt_line" "$status" "$prompt_output"
    fi
    prompt_line=
    prompt_output=
}

code_line() {
    local line=$1
    if [[ $line == '$ '* ]]; then
        finish_prompt
        line=${line#\$ }
        if is_tool_line "$line"; then
            prompt_line=$line
        fi
    elif [ -n "$prompt_line" ]; then
        prompt_output+=${prompt_output:+$'\n'}$line
    elif is_tool_line "$line"; then
        run "$line" 0
    fi
}

# The code spans of a table cell that are tweeq command lines.
tool_spans() {
    grep -o '`[^`]*`' <<<"$1" | sed 's/^`//; s/`$//' | while IFS= read -r span; do
        if is_tool_line "$span"; then printf '%s\n' "$span"; fi
    done
}

table_messages=()
table_row() {
    local row=$1 cells
    IFS='|' read -r -a cells <<<"${row#|}"
    # (A "|" inside a code span would split its cell: the table has none.)
    [ ${#cells[@]} -eq 3 ] || { fail "a row of the error table has not three columns: $row"; return; }
    local messages
    messages=$(grep -o '`Error: [^`]*`' <<<"${cells[0]}" | tr -d '`')
    [ -n "$messages" ] || return 0  # the header
    local message span
    while IFS= read -r message; do table_messages+=("$message"); done <<<"$messages"
    # Only a row of one message can say which one its causes end with.
    message=$(head -n 1 <<<"$messages")
    while IFS= read -r span; do
        [ -n "$span" ] || continue
        [ "$(wc -l <<<"$messages")" -eq 1 ] || { fail "$span: in a row of several messages"; continue; }
        run "$span" 1 "$unchecked" "$message"
    done < <(tool_spans "${cells[1]}")
    while IFS= read -r span; do
        [ -n "$span" ] && run "$span" 0
    done < <(tool_spans "${cells[2]}")
}

# Reads the README: code blocks, and the table under the heading "When something goes wrong".
fenced=false
indented=false
previous_blank=true
section=
pending=
while IFS= read -r text || [ -n "$text" ]; do
    if [[ $text == '```'* ]]; then
        if $fenced; then finish_prompt; fenced=false; else fenced=true; fi
        previous_blank=false
        continue
    fi
    if $fenced || { [[ $text == '    '* ]] && { $indented || $previous_blank; }; }; then
        $fenced || indented=true
        line=${text#    }
        $fenced && line=$text
        if [[ $line == *'\' ]]; then
            pending+="${line%\\}"
            continue
        fi
        code_line "$pending$line"
        pending=
        previous_blank=false
        continue
    fi
    if $indented && [ -z "$text" ]; then
        # A blank line may still be inside an indented block; the block ends at the next text.
        previous_blank=true
        continue
    fi
    $indented && finish_prompt
    indented=false
    [[ $text == '#'* ]] && section=$text
    if [[ $section == *"When something goes wrong"* && $text == '|'* ]]; then
        table_row "$text"
    fi
    [ -z "$text" ] && previous_blank=true || previous_blank=false
done <"$readme"
finish_prompt

# The table names every message of the tool, and no other.
printed=$(grep -o '"Error: [^"\\]*' "$source_tree/src/sound/status.cpp" | tr -d '"' | LC_ALL=C sort -u)
named=$(printf '%s\n' "${table_messages[@]}" | LC_ALL=C sort -u)
missing=$(LC_ALL=C comm -13 <(echo "$named") <(echo "$printed"))
extra=$(LC_ALL=C comm -23 <(echo "$named") <(echo "$printed"))
[ -z "$missing" ] || fail "the error table lacks [${missing//$'\n'/, }]"
[ -z "$extra" ] || fail "the error table names [${extra//$'\n'/, }], which the tool never prints"

[ "$commands" -gt 0 ] || fail "no tweeq command line found in $readme"
[ $failures -eq 0 ] && echo "all $commands command lines of the README do what it says"
exit $((failures > 0))
