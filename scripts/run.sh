#!/usr/bin/env bash
# Sets up what the tool needs, builds it (without the tests) and plays a short demonstration on
# the default audio device: a tone sequence, a melody and a Morse text, in one run. Where no
# audio device can be opened (a server, a container, CI) the same sounds go into out/demo.wav,
# and the script says where the file is and how to listen to it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh -DTWEEQ_TESTS=OFF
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
trap 'rm -f "$out"' EXIT

# "-r 0" opens the audio device and plays nothing: whether there is a device to play on.
"$tool" -r 0 >"$out" 2>/dev/null || true
if ! grep -qx "Error: SE_NO_DEVICE" "$out"; then
  "$tool" "${demo[@]}"
  echo "Played the demonstration on the default audio device."
  exit 0
fi

# The tool opens the device even when it writes a .wav file, so OpenAL Soft's null device
# stands in for the missing one.
mkdir -p out
wav=out/demo.wav
if ! ALSOFT_DRIVERS=null "$tool" -o "$wav" "${demo[@]}" >"$out" 2>&1; then
  cat "$out"
  exit 1
fi
seconds=$(awk -v bytes="$(wc -c <"$wav")" 'BEGIN { printf "%.1f", (bytes - 44) / 88200 }')
# The players of .wav files that this machine has (command and package), tweeq itself first.
players=("$tool --play $wav")
for player in aplay:alsa-utils paplay:pulseaudio-utils pw-play:pipewire-bin play:sox; do
  if command -v "${player%%:*}" >/dev/null; then players+=("${player%%:*} $wav"); fi
done
cat <<END
No audio device could be opened here (no sound card, or no sound server running), so the
demonstration went into a file instead, $seconds seconds of 16-bit mono sound at 44100 Hz:

    $PWD/$wav

To hear it, play the file on a machine with sound, with tweeq itself or any player of .wav
files; those of this machine:

END
printf '    %s\n' "${players[@]}"
