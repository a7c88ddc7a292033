#!/usr/bin/env bash
# Sets everything up, builds tweeq and plays a short demonstration on the default audio
# device: a tone sequence, a melody and a Morse text, in one run. Where no audio device can be
# opened (a server, CI) the same sounds go into out/demo.wav and its path is printed.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
tool=${BUILD_DIR:-build}/tweeq

demo=(
  # Four rising tones of 150 ms (the last one longer), 30 ms apart; "-p" plays each setting.
  -g 30 -t 150 -f 523.25 -p -f 659.25 -p -f 783.99 -p -t 300 -f 1046.5 -p
  # A melody at 160 quarter notes per minute; the tool prints each note as it plays it.
  -g 40 -b 160 -m "Rq G4e C5e E5e G5q. E5e G5h Rq"
  # Morse code at 18 words per minute, each character sent at 25 (Farnsworth timing).
  -w 18 -x 25 -c "CQ TWEEQ"
)

out=$(mktemp)
err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT

if "$tool" "${demo[@]}" 2>"$err" | tee "$out"; then
  echo "Played the demonstration on the default audio device."
  exit 0
fi

# Any failure other than a missing device is a real one: show everything the tool said.
if ! grep -qx "Error: SE_NO_DEVICE" "$out"; then
  cat "$err" >&2
  exit 1
fi

# The tool opens the device even when it writes a .wav file, so OpenAL Soft's null device
# stands in for the missing one.
mkdir -p out
wav="$PWD/out/demo.wav"
if ! ALSOFT_DRIVERS=null "$tool" -o "$wav" "${demo[@]}" >"$out" 2>"$err"; then
  cat "$out"
  cat "$err" >&2
  exit 1
fi
echo "No audio device here; the demonstration is in $wav"
