#!/usr/bin/env bash
# Runs every tweeq command line of README.md, in the order of the file, and checks the figures
# and claims of its text against the tool.
# Usage: readme_test.sh <README.md> <built tweeq> <source tree> <build folder> [<with_sound_server>]
#
# The command lines run three ways at once, each in a temporary working directory of its own
# where examples/ is the source tree's and out/ is empty (tests/with_sound_server.cpp):
# - on a machine without sound: no sound server to be found, and the line that the README
#   gives for such a machine where its examples begin (export ALSOFT_DRIVERS=...);
# - on a machine with sound, without that line: through a private PulseAudio server, and
#   through a private PipeWire server, OpenAL Soft finding each by itself.
# Without with_sound_server (it is Linux's) only the first, in the caller's environment.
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
# A line that has neither -o, --wav nor --play first runs with "-o" and a temporary .wav file
# before its own arguments; it then runs as written too where that file holds at most
# $real_time_limit_ms ms of sound, as sounds play in real time. Both runs must do the same. Through
# a server, the sink must have played something after each run as written that sends sound
# (one with --play, or whose .wav file holds any), and nothing after one with -o or --wav; and
# OpenAL Soft's own lines on standard error (the README says that they may come) are left out
# of what a line prints, and shown at the end.
# The table must also name every "Error: " line that the tool can print (src/process/status.cpp).
#
# The figures and claims of the text are checked on the machine without sound; the figures of
# real time (how long something takes) only say how they were measured, and are not checked.
# Exit status: 0, 1 on a failure, 77 when a sound server's packages are missing (outside
# continuous integration, where that is a failure).
set -uo pipefail
real_time_limit_ms=1000

pass=
if [ "${1-}" = --pass ]; then
    pass=$2
    shift 2
fi
readme=$(realpath "$1")
tool=$(realpath "$2")
source_tree=$(realpath "$3")
build=$(realpath "$4")
servers=${5:+$(realpath "$5")}

# ---- The three ways, side by side -----------------------------------------------------------

if [ -z "$pass" ]; then
    logs=$(mktemp -d)
    trap 'rm -rf "$logs"' EXIT
    kinds=(none pulseaudio pipewire)
    declare -A title=([none]="on a machine without sound" [pulseaudio]="through a private PulseAudio server"
                      [pipewire]="through a private PipeWire server")
    if [ -z "$servers" ]; then
        echo "(no with_sound_server on this system: only on a machine without sound, in this environment)"
        bash "$0" --pass none "$@"
        exit
    else
        pids=()
        for kind in "${kinds[@]}"; do
            "$servers" "$kind" bash "$0" --pass "$kind" "$@" >"$logs/$kind.log" 2>&1 &
            pids+=($!)
        done
    fi
    trap 'kill "${pids[@]}" 2>/dev/null; exit 1' INT TERM
    failed=no
    skipped=no
    for i in "${!kinds[@]}"; do
        wait "${pids[$i]}"
        status=$?
        echo "== ${title[${kinds[$i]}]}"
        cat "$logs/${kinds[$i]}.log"
        case $status in
            0) ;;
            77) skipped=yes; echo "SKIPPED: not run ${title[${kinds[$i]}]}" ;;
            *) failed=yes ;;
        esac
    done
    [ $failed = yes ] && exit 1
    [ $skipped = yes ] && exit 77
    exit 0
fi

# ---- One way: the command lines ---------------------------------------------------------------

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
export PATH="$work/bin:$PATH"

failures=0
commands=0
as_written=0  # the command lines run as written
heard_lines=0 # and of those, the ones heard on the server's sink
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# What the server's sink played: the recording of its monitor, 16-bit mono samples.
bytes_per_second=88200
recording=${TWEEQ_RECORDING:-}
recording_size() {
    local size
    size=$(wc -c <"$recording")
    echo $((size / 2 * 2))
}
# "yes" where the recording holds a sound from byte $1 on (silence is exact zeros).
sound_from() {
    tail -c +"$(($1 + 1))" "$recording" | od -An -v -t d2 |
        awk '{ for (i = 1; i <= NF; i++) if ($i > 64 || $i < -64) { found = 1; exit } }
             END { print found ? "yes" : "no" }'
}
# The recording's size when the last run as written ended.
played_until=0
# Before a run that must play nothing: the end of the sound before it has reached the recorder.
settle() {
    local guard=$((SECONDS + 10))
    while [ "$(recording_size)" -lt $((played_until + bytes_per_second * 3 / 10)) ] && [ $SECONDS -lt $guard ]; do
        sleep 0.05
    done
}
# After a run as written: whether the sink played something from byte $2 of the recording on
# ($3 yes) or nothing (no). The recorder gets what the sink played a little after the tool's end,
# so the recording is looked at until it holds half a second more than at that end.
expect_sound() {
    local line=$1 from=$2 want=$3 heard=no
    played_until=$(recording_size)
    local until=$((played_until + bytes_per_second / 2)) guard=$((SECONDS + 10))
    while :; do
        if [ "$(sound_from "$from")" = yes ]; then
            heard=yes
            break
        fi
        [ "$(recording_size)" -ge $until ] && break
        [ $SECONDS -lt $guard ] || { fail "$line: the recorder of the sink stopped"; return; }
        sleep 0.05
    done
    [ $heard = yes ] && heard_lines=$((heard_lines + 1))
    if [ $heard != "$want" ] && [ "$want" = yes ]; then
        fail "$line: the server's sink played nothing"
    elif [ $heard != "$want" ]; then
        fail "$line: the server's sink played a sound"
    fi
}

# Runs a command line once, with "-o $2" first unless $2 is empty. Through a server, lines of
# OpenAL Soft's own on standard error ("[ALSOFT] ", "AL lib: ": the README says that they may
# come) are kept apart, and shown at the end. A private PipeWire server just started on a busy
# machine now and then refuses a client's stream (OpenAL Soft: "Stream did not get ready", and
# the tool ends with SE_NO_CONTEXT, as it should): that is the server's doing, and such a run
# is made once more, as the server tests do.
run_once() {
    local tries
    for tries in 1 2; do
        (cd "$work/run" && TWEEQ_README_WAV=$2 timeout 120 bash -c "$1" </dev/null \
            >"$work/stdout" 2>"$work/stderr")
        ran_status=$?
        [ -n "$recording" ] && grep -q 'Stream did not get ready' "$work/stderr" || break
    done
    if [ -n "$recording" ]; then
        grep -E '^(\[ALSOFT\] |AL lib: )' "$work/stderr" >>"$work/openal_messages"
        sed -i -E '/^(\[ALSOFT\] |AL lib: )/d' "$work/stderr"
    fi
    ran_output=$(cat "$work/stdout" "$work/stderr")
    ran_last=$(tail -n 1 "$work/stdout")
}

# Whether the last run ended with the exit status $2 and printed the whole output $3 and the
# last line of standard output $4, each unchecked where it is "$unchecked"; $1 names the run.
unchecked=$'\x01'
did_as_said() {
    local what=$1 want_status=$2 want_output=$3 want_last=$4
    if [ "$ran_status" -ne "$want_status" ]; then
        fail "$what: exit status $ran_status, not $want_status; it printed: $ran_output"
    elif [ "$want_output" != "$unchecked" ] && [ "$ran_output" != "$want_output" ]; then
        fail "$what: printed [$ran_output], not [$want_output]"
    elif [ "$want_last" != "$unchecked" ] && [ "$ran_last" != "$want_last" ]; then
        fail "$what: ended with [$ran_last], not [$want_last]"
    else
        return 0
    fi
    return 1
}

# Runs a command line as the head of this file says.
run() {
    local line=$1 want_status=$2 want_output=${3-$unchecked} want_last=${4-$unchecked} from
    commands=$((commands + 1))
    if [[ " $line " =~ [[:space:]](-o|--wav|--play)[[:space:]] ]]; then
        local plays=no
        [[ " $line " =~ [[:space:]]--play[[:space:]] ]] && plays=yes
        [ -n "$recording" ] && [ $plays = no ] && settle
        [ -n "$recording" ] && from=$(recording_size)
        run_once "$line" ""
        as_written=$((as_written + 1))
        did_as_said "$line" "$want_status" "$want_output" "$want_last" || return
        [ -n "$recording" ] && [ "$ran_status" -eq 0 ] && expect_sound "$line" "$from" $plays
        return
    fi
    run_once "$line" "$work/written.wav"
    local msec=0
    [ -f "$work/written.wav" ] && msec=$((($(wc -c <"$work/written.wav") - 44) * 1000 / bytes_per_second))
    rm -f "$work/written.wav"
    did_as_said "$line (into a .wav file)" "$want_status" "$want_output" "$want_last" || return
    [ $msec -le $real_time_limit_ms ] || return 0
    [ -n "$recording" ] && from=$(recording_size)
    run_once "$line" ""
    as_written=$((as_written + 1))
    did_as_said "$line" "$want_status" "$want_output" "$want_last" || return
    [ -n "$recording" ] && [ $msec -gt 0 ] && expect_sound "$line" "$from" yes
}

is_tool_line() {
    [[ $1 =~ ^([A-Za-z_][A-Za-z_0-9]*=[^[:space:]]*[[:space:]]+)*(build/)?tweeq([[:space:]]|$) ||
       $1 =~ \|[[:space:]]*(build/)?tweeq([[:space:]]|$) ]]
}

# The line of the examples for a machine without sound: where they begin, before their first
# command of the tool. On such a machine every later line runs after it.
no_sound_line=
examples_begun=false
examples_section() { [[ $section == '## Examples'* ]]; }
no_sound_line_of() {
    local line=$1
    if ! examples_section || $examples_begun || [ -n "$no_sound_line" ]; then
        fail "[$line] must stand once where the examples begin, before their first command"
        return
    fi
    no_sound_line=$line
    if [ "$pass" = none ]; then
        drivers_without_line=${ALSOFT_DRIVERS-}
        eval "$line"
    fi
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
    if [[ $line == 'export ALSOFT_DRIVERS='* ]]; then
        no_sound_line_of "$line"
        return
    fi
    if is_tool_line "${line#\$ }"; then
        examples_section && examples_begun=true
    fi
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

[ -n "$no_sound_line" ] || fail "the examples do not say what to do on a machine without a sound device"
[ "$commands" -gt 0 ] || fail "no tweeq command line found in $readme"
if [ -s "$work/openal_messages" ]; then
    echo "OpenAL Soft's own messages on standard error, let through:"
    LC_ALL=C sort "$work/openal_messages" | uniq -c
fi
if [ $failures -eq 0 ]; then
    echo "all $commands command lines of the README do what it says ($as_written of them as written," \
        "the others into a .wav file${recording:+; $heard_lines heard on the sink of the server})"
fi
[ "$pass" = none ] || exit $((failures > 0))

# ---- The error table names every message of the tool, and no other --------------------------

printed=$(grep -o '"Error: [^"\\]*' "$source_tree/src/process/status.cpp" | tr -d '"' | LC_ALL=C sort -u)
named=$(printf '%s\n' "${table_messages[@]}" | LC_ALL=C sort -u)
missing=$(LC_ALL=C comm -13 <(echo "$named") <(echo "$printed"))
extra=$(LC_ALL=C comm -23 <(echo "$named") <(echo "$printed"))
[ -z "$missing" ] || fail "the error table lacks [${missing//$'\n'/, }]"
[ -z "$extra" ] || fail "the error table names [${extra//$'\n'/, }], which the tool never prints"

# ---- The figures and claims of the text -------------------------------------------------------
# Each check begins with the words of the README that it checks (its lines joined): where the
# README no longer says them, the check fails until it and the README agree again.

text=$(tr '\n' ' ' <"$readme" | tr -s ' ')
claims=0
says() {
    claims=$((claims + 1))
    [[ $text == *"$1"* ]] && return 0
    fail "the README no longer says \"$1\": check the new words against the tool, and this test with them"
    return 1
}

mkdir "$work/claims"
ln -s "$source_tree/examples" "$work/claims/examples"
# The tool in $work/claims; its standard output and error in $work/out and $work/err.
tw() { (cd "$work/claims" && "$tool" "$@" </dev/null >"$work/out" 2>"$work/err"); }
samples_in() { echo $((($(wc -c <"$1") - 44) / 2)); }
samples_of_ms() { echo $(($1 * 441 / 10)); }
# The samples of a file as numbers, one a line.
numbers() { od -An -v -t d2 -j 44 "$1" | tr -s ' ' '\n' | sed '/^$/d'; }
accepts() {
    tw -o x.wav "$@" || fail "tweeq $*: exit status $?, not 0: $(cat "$work/out" "$work/err")"
}
refuses() {
    local message=$1
    shift
    tw -o x.wav "$@"
    local status=$?
    [ $status -eq 1 ] && [ "$(tail -n 1 "$work/out")" = "$message" ] ||
        fail "tweeq $*: exit status $status and [$(cat "$work/out")], not 1 and [$message]"
}
# The samples that `tweeq -o FILE ARGUMENTS` writes must be $1.
lasts() {
    local want=$1
    shift
    tw -o x.wav "$@" || { fail "tweeq $*: exit status $?: $(cat "$work/out")"; return; }
    local got
    got=$(samples_in "$work/claims/x.wav")
    [ "$got" -eq "$want" ] || fail "tweeq $*: $got samples, not $want"
}
quarter=$(samples_of_ms 500)  # at 120 quarter notes per minute

# The format.
if says "16-bit mono at 44100 samples per second" &&
    says "16-bit mono PCM .wav files with the plain 44-byte header that \`tweeq\` writes"; then
    tw -o x.wav -t 100
    header=$(od -An -v -t u2 -j 20 -N 4 "$work/claims/x.wav" | xargs)
    rate=$(od -An -v -t u4 -j 24 -N 4 "$work/claims/x.wav" | xargs)
    bits=$(od -An -v -t u2 -j 34 -N 2 "$work/claims/x.wav" | xargs)
    data=$(od -An -v -c -j 36 -N 4 "$work/claims/x.wav" | tr -d ' ')
    size=$(od -An -v -t u4 -j 40 -N 4 "$work/claims/x.wav" | xargs)
    [ "$header $rate $bits $data" = "1 1 44100 16 data" ] ||
        fail "the header says format, channels [$header], rate $rate, $bits bits, [$data]"
    [ "$size" -eq $(($(wc -c <"$work/claims/x.wav") - 44)) ] || fail "the data chunk is not the rest of the file"
fi
# The fades: where a tone of 5000 Hz (9 samples a period) first reaches half its amplitude,
# counted from each end.
if says "short fades at both ends of every tone" &&
    says "the tone's fade-in reaches half its amplitude after about 7 ms"; then
    tw -o x.wav -f 5000 -t 100 -g 0
    numbers "$work/claims/x.wav" >"$work/samples"
    for end in first last; do
        reverse=(cat)
        [ $end = last ] && reverse=(tac)
        at=$("${reverse[@]}" "$work/samples" | awk '{ v = $1 < 0 ? -$1 : $1; a[NR] = v; if (v > m) m = v }
            END { for (i = 1; i <= NR; i++) if (a[i] >= m / 2) { printf "%.1f", (i - 1) / 44.1; exit } }')
        awk -v at="$at" 'BEGIN { exit !(at >= 6.5 && at <= 7.5) }' ||
            fail "the tone reaches half its amplitude $at ms from its $end sample, not about 7"
    done
fi

# Explicit tones.
if says "\`-f\` sets the frequency in Hz (20 to 20000)"; then
    accepts -f 20 -t 10
    accepts -f 20000 -t 10
    refuses "Error: SE_INVALID_FREQUENCY" -f 19.99 -t 10
    refuses "Error: SE_INVALID_FREQUENCY" -f 20000.01 -t 10
fi
if says "\`-t\` the length and \`-g\` the silence after each tone in milliseconds, \`-r\` the number of repeats"; then
    lasts $((5 * $(samples_of_ms 200))) -f 1000 -t 100 -g 100 -r 5
fi
if says "The current setting plays once at the end of the command line; \`-p\` plays it right away"; then
    lasts $((4 * $(samples_of_ms 650) + $(samples_of_ms 950))) \
        -t 600 -f 1174.7 -p -f 1318.5 -p -f 1046.5 -p -f 523.3 -p -t 900 -f 784.0
fi
if says "Don't put \`-p\` last unless you want the last tone twice."; then
    lasts $((2 * $(samples_of_ms 100))) -t 100 -g 0 -p
fi
if says "so \`tweeq -t 100\` lasts 150 ms, and a .wav file of it holds 150 ms of sound"; then
    lasts "$(samples_of_ms 150)" -t 100
fi
if says "this file holds exactly 100 ms, 4410 samples"; then
    lasts 4410 -t 100 -g 0
fi

# Melodies.
if says "\`-b\` sets the tempo in quarter notes per minute (20 to 500, 120 unless given)"; then
    accepts -b 20 -m c4t
    accepts -b 500 -m c4t
    refuses "Error: SE_INVALID_BPM" -b 19.99 -m c4t
    refuses "Error: SE_INVALID_BPM" -b 500.01 -m c4t
    lasts "$quarter" -m c4q
    lasts "$quarter" -b 120 -m c4q
fi
if says "\`c4\` is middle C (261.63 Hz), \`a4\` is 440 Hz" && says "\`60\` is \`c4\`, \`69\` is \`a4\`" &&
    says "from C5 (523 Hz) to G5 (784 Hz)"; then
    tw --midi-help
    for entry in " 60   C4    261.63" " 69   A4    440.00" " 72   C5    523.25" " 79   G5    783.99"; do
        grep -qF -- "$entry" "$work/out" || fail "--midi-help has no entry [$entry]"
    done
    for pair in 60:c4 69:a4; do
        tw -o a.wav -m "${pair%:*}q" && tw -o b.wav -m "${pair#*:}q" &&
            cmp -s "$work/claims/a.wav" "$work/claims/b.wav" || fail "${pair%:*} does not sound as ${pair#*:}"
    done
fi
if says "Or a MIDI note number from 16 to 127" && says "Use notes from E0 (16) to G9 (127)"; then
    accepts -m 16q
    accepts -m 127q
    accepts -m e0q
    accepts -m g9q
    refuses "Error: SE_INVALID_MIDI" -m 15q
    refuses "Error: SE_INVALID_MIDI" -m 128q
    refuses "Error: SE_INVALID_MIDI" -m d#0q
    refuses "Error: SE_INVALID_MIDI" -m g#9q
fi
if says "\`tweeq --midi-help\` explains the syntax in short and lists every note number with its frequency"; then
    tw --midi-help
    listed=$(grep -oE '[0-9]+ +[ A-G#][A-G#]?[0-9] +[0-9]+\.[0-9]{2}' "$work/out" | awk '{ print $1 }' | sort -n | xargs)
    [ "$listed" = "$(seq 16 127 | xargs)" ] || fail "--midi-help lists the note numbers [$listed]"
fi
if says "(\`q.\` is three eighths)" && says "(\`e3 e3 e3\` fill one quarter)" &&
    says "\`d5h.h\` is a dotted half and a half, five quarters; \`c4h.e\` is a dotted half and an eighth"; then
    lasts $((3 * quarter / 2)) -m "c4q."
    lasts "$quarter" -g 0 -m "c4e3 c4e3 c4e3"
    lasts $((5 * quarter)) -m "d5h.h"
    lasts $((7 * quarter / 2)) -m "c4h.e"
fi
if says "A pitch without a length lasts a quarter note less the gap"; then
    lasts $((quarter - $(samples_of_ms 50))) -m c4
    lasts $((quarter - $(samples_of_ms 100))) -g 100 -m c4
fi
if says "Each note ends with the gap of \`-g\` (50 ms unless given) as silence, taken from the note's own length"; then
    for gap in 50 100; do
        args=(-m c4q)
        [ $gap = 50 ] || args=(-g "$gap" -m c4q)
        lasts "$quarter" "${args[@]}"
        silent=$(numbers "$work/claims/x.wav" | tail -n "$(samples_of_ms $gap)" | grep -cv '^0$')
        [ "$silent" -eq 0 ] || fail "tweeq ${args[*]}: $silent samples of the last $gap ms are not silent"
    done
fi

# Morse code.
if says "Every speed is from 5 to 60 words per minute"; then
    for option in -w --paris-wpm --codex-wpm --wss; do
        accepts "$option" 5 -c E
        accepts "$option" 60 -c E
        refuses "Error: SE_INVALID_WPM" "$option" 4.99 -c E
        refuses "Error: SE_INVALID_WPM" "$option" 60.01 -c E
    done
    for option in -x --farnsworth; do
        accepts -w 5 "$option" 5 -c E
        accepts "$option" 60 -c E
        refuses "Error: SE_INVALID_WPM" -w 5 "$option" 4.99 -c E
        refuses "Error: SE_INVALID_WPM" "$option" 60.01 -c E
    done
fi
# A word of PARIS followed by its space lasts 50 dits; each cut to whole samples, so a few short.
if says "the overall speed down to the \`-w\` speed: here 10 words per minute, characters at 20"; then
    lasts "$(samples_of_ms 3000)" -w 20 -c "PARIS "
    tw -o x.wav -w 10 -x 20 -c "PARIS "
    got=$(samples_in "$work/claims/x.wav")
    [ "$got" -le "$(samples_of_ms 6000)" ] && [ "$got" -gt $(($(samples_of_ms 6000) - 10)) ] ||
        fail "PARIS at 10 words per minute: $got samples, not 6 s"
    # The dit of E: 60 ms of tone, the dit of 20 words per minute.
    tw -o x.wav -w 10 -x 20 -c E
    last=$(numbers "$work/claims/x.wav" | grep -nv '^0$' | tail -n 1 | cut -d: -f1)
    [ "$last" -le "$(samples_of_ms 60)" ] && [ "$last" -gt $(($(samples_of_ms 60) - 10)) ] ||
        fail "E at characters of 20 words per minute: its tone ends at sample $last, not at 60 ms"
fi
if says "\`--fcc\` prints the effective FCC code-test speed on standard error when the text has been sent"; then
    tw -o x.wav -w 10 -x 20 --fcc -c "CQ CQ DE TWEEQ"
    [ -s "$work/out" ] && fail "--fcc wrote on standard output: $(cat "$work/out")"
    grep -qxE 'Elapsed [0-9]+\.[0-9] seconds' "$work/err" && grep -qx 'FCC char count 11' "$work/err" &&
        grep -qxE 'FCC wpm [0-9]+\.[0-9]' "$work/err" && [ "$(wc -l <"$work/err")" -eq 3 ] ||
        fail "--fcc wrote [$(cat "$work/err")]"
fi
if says "at 750 Hz, 20 words per minute with characters at 30" &&
    says "A melody, its notes stepping up from C5 (523 Hz) to G5 (784 Hz)"; then
    grep -qF 'picture morse 3000 65 -w 20 -x 30 -c "CQ DE TWEEQ"' "$source_tree/scripts/pictures.sh" ||
        fail "scripts/pictures.sh does not send \"CQ DE TWEEQ\" at 20 words per minute with characters at 30"
    notes=$(grep -o 'picture melody .*' "$source_tree/scripts/pictures.sh" | grep -oE '[A-G][0-9]' | sort -u | xargs)
    [ "$notes" = "C5 D5 E5 F5 G5" ] || fail "the melody of scripts/pictures.sh has the notes [$notes]"
    # 750 Hz: 45 periods in the 60 ms of a dit.
    tw -o x.wav -c E
    periods=$(numbers "$work/claims/x.wav" | awk '$1 > 0 && previous <= 0 { n++ } { previous = $1 } END { print n }')
    [ "$periods" -eq 45 ] || fail "a dit of Morse code has $periods periods in 60 ms, not 45 (750 Hz)"
fi

# Text input.
if says "The other options may come before or after \`-i\`: \`tweeq -i examples/lesson.txt -w 20 -c\` sends what \`tweeq -w 20 -i examples/lesson.txt -c\` sends"; then
    for pair in "-i examples/lesson.txt -w 20 -c|-w 20 -i examples/lesson.txt -c" \
        "-i examples/tunes.txt -b 150 -g 20 -m|-b 150 -i examples/tunes.txt -g 20 -m" \
        "-I -w 30 -x 40 -c|-w 30 -I -x 40 -c"; do
        read -r -a before <<<"${pair%|*}"
        read -r -a after <<<"${pair#*|}"
        (cd "$work/claims" && echo "CQ TEST" | "$tool" -o a.wav "${before[@]}" >"$work/a.out") &&
            (cd "$work/claims" && echo "CQ TEST" | "$tool" -o b.wav "${after[@]}" >"$work/b.out") &&
            cmp -s "$work/claims/a.wav" "$work/claims/b.wav" && cmp -s "$work/a.out" "$work/b.out" ||
            fail "tweeq ${before[*]} does not send what tweeq ${after[*]} sends"
    done
fi
if says "Nothing may follow that \`-c\` or \`-m\`: a word after it would be taken as the text to send"; then
    tw -o a.wav -i examples/lesson.txt -c -w 20
    tw -o b.wav -c -w
    cmp -s "$work/claims/a.wav" "$work/claims/b.wav" || fail "-c -w 20 after -i does not send -w"
fi

# Files.
if says "writes every tone, melody and Morse text that the rest of the command line sends into one .wav file instead of playing it, so it goes before the sendings"; then
    tw -t 100 -g 0 -p -o x.wav -t 50 -g 0 || fail "-o after -p: exit status $?"
    [ "$(samples_in "$work/claims/x.wav")" -eq "$(samples_of_ms 50)" ] ||
        fail "-o after -p: the file holds $(samples_in "$work/claims/x.wav") samples, not those after it"
fi
# A .wav header of $1 samples a second before $2 bytes of data: 16-bit mono PCM, or as the
# further words say (format=3, channels=2, bits=8, a LIST chunk before the data: list).
header() {
    local rate=$1 size=$2 format=1 channels=1 bits=16 list='' list_size=0 word
    shift 2
    for word in "$@"; do
        case $word in
            list) list="LIST$(le 4)INFO" list_size=12 ;;
            *) local "$word" ;;
        esac
    done
    local block=$((channels * bits / 8))
    printf '%b' "RIFF$(le $((36 + list_size + size)))WAVEfmt $(le 16)$(le2 "$format")$(le2 "$channels")"
    printf '%b' "$(le "$rate")$(le $((rate * block)))$(le2 "$block")$(le2 "$bits")${list}data$(le "$size")"
}
# $1 as 4 and as 2 bytes, little-endian, in printf's escapes.
le() { printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(($1 & 255)) $(($1 >> 8 & 255)) $(($1 >> 16 & 255)) $(($1 >> 24 & 255)); }
le2() { printf '\\x%02x\\x%02x' $(($1 & 255)) $(($1 >> 8 & 255)); }
# 100 ms of a tone, 8820 bytes, behind the headers.
tw -o tone.wav -t 100 -g 0
tone() { tail -c +45 "$work/claims/tone.wav"; }
if says "with \`-o\` before it, the file is heard all the same, and nothing of it goes into the file of \`-o\`"; then
    tw -o x.wav --play tone.wav && [ ! -s "$work/out" ] || fail "-o before --play: exit status $?, [$(cat "$work/out")]"
    [ "$(samples_in "$work/claims/x.wav")" -eq 0 ] ||
        fail "-o before --play: the file holds $(samples_in "$work/claims/x.wav") samples of the file played"
fi
if says "at any sample rate that the header names"; then
    for rate in 8000 22050 96000; do
        { header $rate 8820; tone; } >"$work/claims/rate.wav"
        tw --play rate.wav && [ ! -s "$work/out" ] && [ ! -s "$work/err" ] ||
            fail "--play of a file at $rate samples a second: exit status $?, [$(cat "$work/out" "$work/err")]"
    done
fi
if says "\`--play\` of a file that is not a .wav file as tweeq writes it: \`tweeq --play examples/lesson.txt\`; a stereo, 8-bit, 24-bit or floating-point file, or one with more chunks than the format and the data"; then
    for kind in channels=2 bits=8 bits=24 "format=3 bits=32" list; do
        # shellcheck disable=SC2086 # the words of a kind
        { header 44100 8820 $kind; tone; } >"$work/claims/other.wav"
        refuses "Error: unknown" --play other.wav
    done
    # The same header as the tool's plays.
    { header 44100 8820; tone; } >"$work/claims/other.wav"
    tw --play other.wav || fail "--play of a file with the tool's own header: exit status $?"
fi
if says "\`--play\` of a file whose header names no sample rate (0)"; then
    { header 0 8820; tone; } >"$work/claims/other.wav"
    tw --play other.wav
    status=$?
    [[ $status -eq 1 && $(cat "$work/out") =~ ^Error:\ SE_INVALID_(NAME|ENUM|VALUE|OPERATION)$ ]] ||
        fail "--play of a file at 0 samples a second: exit status $status, [$(cat "$work/out")]"
fi
# A run writing into a file, killed by the signal $1 while it waits for its second line.
cut_off() {
    local signal=$1 pid guard=$((SECONDS + 10))
    rm -f "$work/claims/cut.wav" "$work/claims/line"
    mkfifo "$work/claims/line"
    # (A command in the background of a shell ignores SIGINT, unless it says otherwise.)
    (trap - INT && cd "$work/claims" && exec "$tool" -o cut.wav -I -c <line >/dev/null 2>&1) &
    pid=$!
    exec {feed}>"$work/claims/line"
    echo "E" >&"$feed"
    # Until the line's samples are written (but for what the output buffer holds) and the
    # tool waits for the next line.
    while [ ! -f "$work/claims/cut.wav" ] || [ "$(wc -c <"$work/claims/cut.wav")" -lt $((whole - 4096)) ] ||
        ! grep -q '^State:.*S (sleeping)' "/proc/$pid/status" 2>/dev/null; do
        [ $SECONDS -lt $guard ] || break
        sleep 0.02
    done
    sleep 0.1
    kill -s "$signal" $pid
    guard=$((SECONDS + 10))
    while kill -0 $pid 2>/dev/null && [ $SECONDS -lt $guard ]; do sleep 0.02; done
    kill -0 $pid 2>/dev/null && kill -s KILL $pid
    wait $pid 2>/dev/null
    local status=$?
    exec {feed}>&-
    [ $status -eq $((128 + $(kill -l "$signal"))) ] || fail "a run sent SIG$signal ended with exit status $status"
}
if says "A run ended by a signal that the tool catches (Ctrl-C, SIGTERM, SIGHUP, SIGPIPE) finishes its .wav file whole" &&
    says "a .wav file being written is finished so that it holds everything sent so far"; then
    tw -o whole.wav -c "E
"
    whole=$(wc -c <"$work/claims/whole.wav")
    for signal in INT TERM HUP PIPE; do
        cut_off $signal 2>/dev/null
        cmp -s "$work/claims/cut.wav" "$work/claims/whole.wav" ||
            fail "a run ended by SIG$signal left a file of $(wc -c <"$work/claims/cut.wav") bytes, not the whole $whole"
    done
fi
if says "A file that a crash or \`kill -9\` cut off keeps the header that \`-o\` began it with, whose sizes stand for 2 GiB of data, and holds what was written before the cut, less what was still in the tool's output buffer (under 4 KiB, 46 ms of sound, on Linux's usual file systems)" &&
    says "\`--play\` notes \"patching file sizes\" on standard error and plays what the file holds"; then
    tw -o whole.wav -c "E
"
    whole=$(wc -c <"$work/claims/whole.wav")
    cut_off KILL 2>/dev/null
    cut=$(wc -c <"$work/claims/cut.wav")
    sizes=$(od -An -v -t u4 -j 4 -N 4 "$work/claims/cut.wav" | xargs)/$(od -An -v -t u4 -j 40 -N 4 "$work/claims/cut.wav" | xargs)
    [ "$sizes" = "$((2 ** 31 + 36))/$((2 ** 31))" ] || fail "the header of a cut file has the sizes $sizes"
    [ "$cut" -gt $((whole - 4096)) ] && [ "$cut" -le "$whole" ] &&
        cmp -s -n $((cut - 44)) <(tail -c +45 "$work/claims/cut.wav") <(tail -c +45 "$work/claims/whole.wav") ||
        fail "a file cut by kill -9 holds $cut bytes, not the first of the whole $whole"
    tw --play cut.wav
    [ $? -eq 0 ] && [ ! -s "$work/out" ] && [ "$(cat "$work/err")" = "patching file sizes" ] ||
        fail "--play of a cut file printed [$(cat "$work/out" "$work/err")]"
    if says "sox reads and plays what the file holds, with the warning \"Premature EOF on .wav input file\", while \`soxi\` gives its length as 1073741824 samples (06:45:47.89), and Python's \`wave\` module reports 1073741824 frames" &&
        says "\`sox out/cut.wav out/whole.wav\`"; then
        if ! command -v sox >/dev/null || ! command -v soxi >/dev/null || ! command -v python3 >/dev/null; then
            fail "sox, soxi and python3 are needed for the claims on a cut file (scripts/install-deps.sh --test)"
        else
            read_by_sox=$(sox "$work/claims/cut.wav" -t raw - 2>"$work/err" | wc -c)
            [ "$read_by_sox" -eq $((cut - 44)) ] && grep -q 'WARN wav: Premature EOF on .wav input file' "$work/err" ||
                fail "sox read $read_by_sox bytes of $((cut - 44)) and said [$(cat "$work/err")]"
            [ "$(soxi -s "$work/claims/cut.wav" 2>/dev/null)" = 1073741824 ] &&
                soxi "$work/claims/cut.wav" 2>/dev/null | grep -q 'Duration *: 06:45:47.89 = 1073741824 samples' ||
                fail "soxi said [$(soxi "$work/claims/cut.wav" 2>&1)]"
            frames=$(python3 -c 'import sys, wave; print(wave.open(sys.argv[1]).getnframes())' "$work/claims/cut.wav")
            [ "$frames" = 1073741824 ] || fail "Python's wave reports $frames frames"
            sox "$work/claims/cut.wav" "$work/claims/copy.wav" 2>/dev/null
            [ "$(soxi -s "$work/claims/copy.wav" 2>/dev/null)" -eq $(((cut - 44) / 2)) ] &&
                cmp -s <(tail -c +45 "$work/claims/cut.wav") <(tail -c +45 "$work/claims/copy.wav") ||
                fail "sox's copy of a cut file is not what the file holds"
        fi
    fi
fi

# The files that the error table names.
if says "\`-i\` of the file that \`-o\` has open." &&
    says "\`-o\` of the tool's own standard output or standard error (\`-o /dev/stdout\`), or of the file that \`-i\` has open."; then
    refuses "Error: SE_INPUT_FILE_OPEN_ERROR" -i x.wav -c
    cp "$source_tree/examples/lesson.txt" "$work/claims/lesson.txt"
    for args in "-i lesson.txt -o lesson.txt -c" "-o /dev/stdout -c E" "-o /dev/stderr -c E"; do
        read -r -a words <<<"$args"
        tw "${words[@]}"
        status=$?
        [ $status -eq 1 ] && [ "$(tail -n 1 "$work/out")" = "Error: SE_OUTPUT_FILE_OPEN_ERROR" ] ||
            fail "tweeq $args: exit status $status, [$(cat "$work/out")]"
    done
    cmp -s "$work/claims/lesson.txt" "$source_tree/examples/lesson.txt" || fail "-o of the file of -i changed it"
fi

# Exit status and the standard streams.
if says "also after an informational option (\`--help\`, \`--version\`, \`--midi-help\`, \`--morse-help\`, \`--license\`, \`--man-page\`)"; then
    for option in --help --version --midi-help --morse-help --license --man-page; do
        tw "$option" && [ -s "$work/out" ] && [ ! -s "$work/err" ] || fail "tweeq $option: exit status $?"
    done
fi
if says "A .wav file opened with \`-o\` is still finished and closed after a failure; it holds what was sent before it."; then
    refuses "Error: SE_INVALID_FREQUENCY" -t 100 -g 0 -p -f 5
    size=$(od -An -v -t u4 -j 40 -N 4 "$work/claims/x.wav" | xargs)
    [ "$size" -eq $((2 * $(samples_of_ms 100))) ] && [ "$(samples_in "$work/claims/x.wav")" -eq "$(samples_of_ms 100)" ] ||
        fail "after a failure the file holds $(samples_in "$work/claims/x.wav") samples, its header $size bytes"
fi
if says "Text that cannot be written to standard output or standard error (a full disk, or \`/dev/full\`) also makes the exit status 1"; then
    "$tool" --help >/dev/full 2>/dev/null
    [ $? -eq 1 ] || fail "tweeq --help >/dev/full: exit status not 1"
    "$tool" --fcc -o "$work/claims/x.wav" -c E 2>/dev/full
    [ $? -eq 1 ] || fail "tweeq --fcc -c E 2>/dev/full: exit status not 1"
fi
if says "(\`tweeq --help >&-\`) counts as a failed write: the text is lost, and the exit status is 1"; then
    "$tool" --help >&- 2>/dev/null
    [ $? -eq 1 ] || fail "tweeq --help >&-: exit status not 1"
fi
# The tool playing a long tone on the null device, ended by a signal once it has caught it.
ended_by() {
    local signal=$1 pid bit guard=$((SECONDS + 10))
    bit=$(kill -l "$signal")
    (trap - INT && cd "$work/claims" && exec "$tool" -t 20000 >"$work/out" 2>"$work/err") &
    pid=$!
    until [ $(((0x$(awk '/^SigCgt:/ { print $2 }' "/proc/$pid/status" 2>/dev/null || echo 0) >> (bit - 1)) & 1)) -eq 1 ]; do
        if [ $SECONDS -ge $guard ]; then
            fail "the tool did not catch SIG$signal"
            kill -s KILL $pid
            break
        fi
        sleep 0.01
    done
    kill -s "$signal" $pid
    wait $pid 2>/dev/null
}
if says "Ctrl-C stops the tool" && says "and so do the signals SIGTERM, SIGHUP and SIGPIPE" &&
    says "no message is printed, and the tool ends by that signal (a shell shows status 130 after Ctrl-C)"; then
    for signal in INT TERM HUP PIPE; do
        ended_by $signal 2>/dev/null
        status=$?
        [ $status -eq $((128 + $(kill -l $signal))) ] && [ ! -s "$work/out" ] && [ ! -s "$work/err" ] ||
            fail "a tone ended by SIG$signal: exit status $status, [$(cat "$work/out" "$work/err")]"
    done
fi

# The messages of sound lost and stalled, as the tool writes them.
for message in "sound lost: tweeq or the sound server was stopped while it played" \
    "sound stalled: the sound server stopped taking it, and some may not have been heard"; do
    says "| \`$message\` (standard error, exit status 1) |" &&
        { grep -qF "\"$message\\n\"" "$source_tree/src/tweeq.cpp" || fail "the tool never writes [$message]"; }
done

# The sound systems.
if says "\`tweeq\` itself reads no environment variable at all"; then
    found=$(grep -rlE 'getenv|environ' "$source_tree/src")
    [ -z "$found" ] || fail "the tool reads its environment in [$found]"
fi
if says "it waits until the server has taken sound a cycle after the last sample was due to be heard"; then
    grep -qF 'w.moved->wall >= *w.end_heard_at + w.cycle + end_margin' "$source_tree/src/sound/loss_watch.cpp" ||
        fail "the end is not heard a cycle after it was due (end_heard, src/sound/loss_watch.cpp)"
fi
# Without the examples' line, on the machine without sound (with_sound_server none: OpenAL
# Soft's pulse backend, and no server to be found).
if [ -n "$servers" ] && says "The device is opened also when the sound goes into a file with \`-o\`" &&
    says "where there is no device the run ends with \`Error: SE_NO_DEVICE\`"; then
    (cd "$work/claims" && ALSOFT_DRIVERS=$drivers_without_line "$tool" -o x.wav -t 10 >"$work/out" 2>/dev/null)
    status=$?
    [ $status -eq 1 ] && [ "$(cat "$work/out")" = "Error: SE_NO_DEVICE" ] ||
        fail "with -o and no device: exit status $status, [$(cat "$work/out")]"
fi

# The tests: what scripts/test.sh runs, which ones "ctest -L quick" runs, and how many.
if says "each fuzz target for 30 seconds" && says "\`TWEEQ_FUZZ_SECONDS=0 scripts/test.sh\` runs everything but the fuzz targets"; then
    grep -qF 'fuzz_seconds=${TWEEQ_FUZZ_SECONDS:-30}' "$source_tree/scripts/test.sh" &&
        grep -qF 'if [ "$fuzz_seconds" -gt 0 ]; then' "$source_tree/scripts/test.sh" ||
        fail "scripts/test.sh does not run each fuzz target for TWEEQ_FUZZ_SECONDS, 30 unless given"
fi
if says "tests that start no sound server (all but the tests through private PulseAudio and PipeWire servers, the README's test, and the package check)"; then
    all=$(ctest --test-dir "$build" -N | sed -n 's/^ *Test *#[0-9]*: //p' | LC_ALL=C sort)
    quick=$(ctest --test-dir "$build" -N -L quick | sed -n 's/^ *Test *#[0-9]*: //p' | LC_ALL=C sort)
    said=$(grep -oE 'the [0-9]+ tests that start no sound server' <<<"$text" | grep -oE '[0-9]+')
    [ "$(wc -l <<<"$quick")" = "$said" ] || fail "ctest -L quick runs $(wc -l <<<"$quick") tests, not $said"
    others=$(LC_ALL=C comm -23 <(echo "$all") <(echo "$quick") | grep -vxE 'Servers/.*|readme|package')
    [ -z "$others" ] || fail "ctest -L quick leaves out [${others//$'\n'/, }] as well"
    LC_ALL=C comm -12 <(echo "$quick") <(printf '%s\n' package readme) | grep -q . &&
        fail "ctest -L quick runs the README's test or the package check"
fi

[ $failures -eq 0 ] && echo "and the $claims claims of its text that this test checks hold"
exit $((failures > 0))
