#!/usr/bin/env bash
# Regenerates the pictures of the README from the tool's own output: tweeq writes a melody and
# a Morse text into .wav files, and sox draws their spectrograms into docs/.
set -euo pipefail
cd "$(dirname "$0")/.."
command -v sox >/dev/null || { echo "pictures.sh needs sox (scripts/install-deps.sh --test installs it)" >&2; exit 1; }
scripts/build.sh >/dev/null
tool=${BUILD_DIR:-build}/tweeq

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p docs

# The arguments as they would be typed, for the title.
typed() {
  local arg words=()
  for arg in "$@"; do
    if [[ $arg == *" "* ]]; then words+=("\"$arg\""); else words+=("$arg"); fi
  done
  echo "tweeq ${words[*]}"
}

# Writes the sounds of the tweeq arguments $4... into a .wav file and draws docs/$1.png, with
# frequencies from 0 to half of the rate $2 in $3 rows. Fewer rows mean a shorter analysis window
# and so a sharper time axis: Morse code needs that more than a melody. The tool opens the audio
# device even when it writes a file, so OpenAL Soft's null device stands in for one.
picture() {
  local name=$1 rate=$2 rows=$3
  shift 3
  ALSOFT_DRIVERS=null "$tool" -o "$work/$name.wav" "$@" >/dev/null
  sox -D "$work/$name.wav" -n rate "$rate" spectrogram -x 900 -y "$rows" -z 80 \
      -t "$(typed "$@")" -c "scripts/pictures.sh" -o "docs/$name.png"
  echo "docs/$name.png"
}

# The melody of the manual page's example: its notes climb from C5 (523 Hz) to G5 (784 Hz).
picture melody 2000 129 -m "C5q C5q C5e. D5s E5q E5e. D5s E5e. F5s G5h"

# Morse code at 750 Hz: 20 words per minute, characters at 30 (Farnsworth timing).
picture morse 3000 65 -w 20 -x 30 -c "CQ DE TWEEQ"
