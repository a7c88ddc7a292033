#!/usr/bin/env bash
# Sets everything up, builds tweeq and plays a short demonstration on the default audio
# device. Without an audio device (a server, CI) the same sounds go into a .wav file.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
tool=build/tweeq

demo() {
  "$tool" "$@" -f 523.25 -t 150 -p -f 659.25 -p -f 783.99 -p -f 1046.5 -t 400
}

if demo; then
  echo "Played the demonstration on the default audio device."
else
  mkdir -p out
  wav="$PWD/out/demo.wav"
  if demo -o "$wav"; then
    echo "No audio device here; the demonstration is in $wav"
  else
    exit 1
  fi
fi
