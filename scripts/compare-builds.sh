#!/usr/bin/env bash
# Runs the same command lines through two builds of the tool and compares what each printed on
# standard output and standard error, its exit status, and the bytes of the .wav file it wrote:
# the proof that a change of the code's structure changes nothing a user sees. Every line runs
# on OpenAL Soft's null device; the FCC report's elapsed time and speed are left out of the
# comparison (they come from the wall clock).
# Usage: scripts/compare-builds.sh OLD_TWEEQ NEW_TWEEQ
set -uo pipefail
[ $# -eq 2 ] || { echo "usage: $0 OLD_TWEEQ NEW_TWEEQ" >&2; exit 2; }
old=$(realpath "$1") new=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
printf 'C4s D4s\nE4s r\nX9\n' >notes.txt
printf 'CQ DE\nTWEEQ <\n' >lesson.txt
export ALSOFT_DRIVERS=null

# One command line a row; OUT stands for the .wav file.
lines=$(cat <<'ROWS'
-o OUT
-o OUT -f 880 -t 500
-o OUT -f 1000 -t 100 -g 100 -r 5
-o OUT -t 600 -f 1174.7 -p -f 1318.5 -p -f 1046.5 -t 900 -f 784.0
-o OUT -f 20 -t 66.6 -g 0 -p -f 20000 -t 0.07 -g 0
-o OUT -f 440 -t 0 -r 3
-o OUT -r 0
-o OUT -m "C4q E4q G4h"
-o OUT -b 90 -g 10 -m "C#4e. Db4s r 60q 127w c0q"
-o OUT -b 500 -m "A4t A4t A4t r.h"
-o OUT -m "C4q X"
-o OUT -m ""
-o OUT -c "CQ CQ DE TWEEQ"
-o OUT -w 20 -x 30 -c "PARIS PARIS"
-o OUT --codex-wpm 12 --wss 10 -c "CODEX 73 <SK>"
-o OUT -f 600 -w 5 -c "E T ?"
-o OUT --fcc -w 25 -c "THE QUICK BROWN FOX"
-o OUT -e -i notes.txt -m
-o OUT -e -i lesson.txt -c
-o OUT -w 18 -i lesson.txt -c
-o OUT -i notes.txt -c
-o OUT -w 20 -x 10 -c E
-o OUT -w 20 -x 10 -i lesson.txt -c
-o OUT --codex-wpm 20 -x 25 --wss 12 -c "PARIS CODEX"
-o OUT --wss 8 -w 15 -x 18 --fcc -i lesson.txt -c
-o OUT -x 30 -w 25 --paris-wpm 22 -c "CQ CQ"
-o OUT --farnsworth 4 -c E
-o OUT --wss 61 -c E
-o OUT -t -p
-o OUT -r 2 -p -p -f 660
-o OUT -i notes.txt -m -e
-o OUT -i notes.txt
--wav OUT -m "C4q" -o other.wav
-o OUT ""
-o OUT -f 5
-o OUT -f high
-o OUT -t -100
-o OUT -g -50
-o OUT -r -1
-o OUT -b 600 -m "c4q"
-o OUT -w 70 -c CQ
-o OUT -m "128q"
-o OUT -m "h4q"
-o OUT -z
-o OUT -f
-o OUT -c
-o OUT -i lesson.txt -I -c
-o OUT -i missing.txt -c
-o OUT -i . -c
-o OUT -o other.wav -c E
-o OUT -c E --play OUT
-t 100 -p -o OUT -f 660 -p
-c E -o OUT -c T
-m "C4s" -o OUT
-o OUT -c E --play OUT -c T
--play missing.wav
--play notes.txt
-o no/such/folder/x.wav -c E
-o /dev/full -c E
--help
-h
--version
--midi-help
--morse-help
--license
--man-page
--man_page
--man-page
-o OUT -m "C4q" --help
ROWS
)

differences=0 count=0
while IFS= read -r line; do
  count=$((count + 1))
  for build in old new; do
    tool=${!build}
    rm -f OUT other.wav
    eval "set -- ${line}"
    "$tool" "$@" >"$build.out" 2>"$build.err" </dev/null
    echo $? >"$build.status"
    if [ -f OUT ]; then mv OUT "$build.wav"; else : >"$build.wav"; fi
    sed -i -E 's/^(Elapsed|FCC wpm) .*/\1 N/' "$build.out" "$build.err"
  done
  for part in out err status wav; do
    if ! cmp -s "old.$part" "new.$part"; then
      echo "DIFFERS ($part): tweeq $line"
      differences=$((differences + 1))
    fi
  done
done <<<"$lines"
echo "$count command lines, $differences differences"
[ "$differences" -eq 0 ]
