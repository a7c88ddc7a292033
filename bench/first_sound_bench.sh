#!/usr/bin/env bash
# How soon a half-second tone is heard, and how soon after its end the player exits: the tool
# (`tweeq -f 1000 -t 500 -g 0`: no gap after the tone, so that the end of what is heard is the
# end of the sound), the bare OpenAL program (bench/bare_openal.cpp, the same tone at full
# scale, without fades), paplay, sox's `play` and, where PipeWire is the server, pw-cat (pw-play),
# the peers each playing the tool's own .wav of the tone (`tweeq -o tone.wav -f 1000 -t 500 -g 0`).
# The bare program also plays with its device paused until its source plays (no silence queued
# ahead of the tone), the start that the tool takes on PulseAudio (see the README).
# Through private servers as the server tests start them (tests/servers.h): PulseAudio with a
# null sink as it makes one by default (44100 Hz mono, rewinding), PulseAudio with the tests'
# sink (no rewinds), and PipeWire as by default (its graph at 48000 Hz with its default quanta, the
# float stereo null sink that WirePlumber takes as the default), reached through pipewire-pulse
# and, by OpenAL Soft's own backend (1.24) and pw-cat, natively.
#
# Routes: each player's default as a user has it (OpenAL Soft with no configuration of the user's
# and no ALSOFT_DRIVERS: 1.19 takes pulse, 1.24 tries its pipewire backend first, so on a
# PulseAudio server it probes that first; sox's `play` takes pulseaudio), and the forced ones:
# ALSOFT_DRIVERS=pulse, ALSOFT_DRIVERS=alsa and AUDIODRIVER=alsa through ALSA's pulse plugin.
# Which backend a default route took is read off OpenAL Soft's log in one run apart (not
# measured) and shown in the route's name. The client files keep every client from starting a
# server of its own (client.conf autospawn = no, PULSE_SERVER set).
#
# The figures (bench/first_sound_bench.cpp), on the monotonic clock:
#  - first sound: from the clock read just before the player's fork to the time the sink played
#    the first sample whose magnitude exceeds 328 (1 % of full scale), the same threshold for
#    every player. A clock that ran early would show as sound before the start: the search for
#    it begins 50 ms before.
#  - end: from the time the sink played the last sample above 328 to the player's exit (its
#    wait4 returning); negative where the player exited before its sound was played out.
#  - end cut: how much shorter than in what it plays (the .wav file, or the bare program's
#    buffer) the recorded sound is from its first to its last sample above 328, in samples at
#    44100 Hz, less what was unseen of its start.
#  - start unseen: on PulseAudio's sinks, the fewest first samples of its sound that the monitor
#    lacks where the recorded sound begins, by lining the recording up with the file sample for
#    sample (a lower bound: a steady tone repeats every 441 samples). On the sink that rewinds,
#    PulseAudio plays a new stream at once by rewriting what the sink had mixed ahead, and the
#    monitor, which has passed that on already, shows the stream from a few milliseconds into
#    it: its first sound was then that much earlier than the monitor tells. PipeWire never
#    rewinds (and plays at 48000 Hz, where nothing lines up sample for sample): "–".
#
# The recording's clock, from the servers' own timing, fitted over the whole recording (a line
# of least squares through the readings, those more than 0.5 ms off it left out, with their
# count), never from the arrival of the recorded data:
#  - PulseAudio: libpulse's asynchronous API records the sink's monitor (fragments of 20 ms)
#    and after every fragment asks for the stream's timing info: the sample at the queue's write
#    index was rendered by the sink when the server answered (taken halfway between the request
#    and the reply), less the source's latency (0 for a monitor), and is played the sink's
#    latency (sink_usec, how far the null sink has mixed ahead of its clock) later. Measured
#    (both releases, 12 runs): the fitted readings lie within 0.05 to 0.3 ms of the line (p5 to
#    p95), none farther than 0.5 ms; a request's half round trip is under 0.7 ms (4 ms under
#    LOAD=1). On the tests' sink all but a handful of 5000 readings fit; on the sink that
#    rewinds, 6 to 15 % are left out: the server holds the monitor's data back for up to 11 ms
#    now and then without telling, and those readings lie later than the line.
#  - PipeWire: pipewire-pulse tells a recording stream no latency at all (sink_usec and
#    source_usec are 0), so the monitor is recorded by a native PipeWire stream
#    (stream.capture.sink), at the graph's rate, each quantum placed by the graph's position:
#    its first sample is played as the cycle begins (pw_time's now), the sink taking the same
#    quantum. PipeWire 0.3 moves the position past the quantum as the cycle begins, 1.4 does not:
#    the recording is laid out by whichever reading puts the cycles on one line (the output says
#    which). The readings then lie on the line to the microsecond (the graph's own timestamps);
#    on 0.3, where the graph changes its quantum (a player comes or goes, in the silence between
#    them), about one reading in 130 is a small quantum (10.7 ms) off, and left out. A cycle that
#    the recorder missed is a hole of silence in the recording; the output counts the holes and
#    any gap of 2 ms or more within a sound.
# The output gives each recording's figures, and how much earlier stamping the recorded data
# at its arrival (as bench/private_pulse.py does) would have put the clock: 20 to 22 ms, a
# fragment and a little more. The check that the clock is not early: no player's first sound
# comes before its start (paplay's, the quickest, stays at 9 ms or more).
#
# The players run one after another, 0.3 s apart, each RUNS times in an order rotated from run to
# run, into one server and one recording a server. Each row gives the median and the range
# (min – max) over its runs. A player that fails or makes no sound is counted in its row and
# makes the script exit 1 at the end; a missing program or package stops it at once.
#
# Usage: bench/first_sound_bench.sh   (run scripts/build.sh first, and
#        scripts/install-deps.sh --bench for what it needs)
# Environment: BUILD_DIR (the tool's build folder, default build), BENCH_BUILD (where the
# helper is built, default build-bench), RUNS (default 12), SERVERS (default
# "pulseaudio pulseaudio-tuned pipewire"; also pipewire-4096, PipeWire in fixed cycles of 4096
# frames), LOAD (that many busy loops per core while measuring,
# default 0), RAW_DIR (where every run, every clock reading and the players' output go; default
# a temporary folder, removed at the end). About two minutes a server at 12 runs.
# Not a test: nothing here fails on a figure.
set -euo pipefail
cd "$(dirname "$0")/.."
tweeq=$PWD/${BUILD_DIR:-build}/tweeq
bench_build=${BENCH_BUILD:-build-bench}
[ -x "$tweeq" ] || { echo "first_sound_bench.sh needs the tool: run scripts/build.sh first (no $tweeq)" >&2; exit 1; }

missing=()
for tool in g++:g++ cmake:cmake ninja:ninja-build pkg-config:pkg-config pulseaudio:pulseaudio \
  pactl:pulseaudio-utils paplay:pulseaudio-utils play:sox pipewire:pipewire pipewire-pulse:pipewire-pulse \
  wireplumber:wireplumber pw-play:pipewire-bin; do
  command -v "${tool%%:*}" >/dev/null || missing+=("${tool#*:}")
done
if command -v play >/dev/null && ! play --help 2>/dev/null | grep -q '^AUDIO DEVICE DRIVERS:.*pulseaudio'; then
  missing+=(libsox-fmt-pulse)
fi
if command -v play >/dev/null && ! play --help 2>/dev/null | grep -q '^AUDIO DEVICE DRIVERS:.*alsa'; then
  missing+=(libsox-fmt-alsa)
fi
[ -e /usr/include/AL/al.h ] || missing+=(libopenal-dev)
[ -e /usr/include/gtest/gtest.h ] || missing+=(libgtest-dev)
[ -e /usr/include/benchmark/benchmark.h ] || missing+=(libbenchmark-dev)
if command -v pkg-config >/dev/null; then
  pkg-config --exists libpulse || missing+=(libpulse-dev)
  pkg-config --exists libpipewire-0.3 || missing+=(libpipewire-0.3-dev)
fi
plugin=no
for dir in /usr/lib/*/alsa-lib /usr/lib/alsa-lib /usr/lib64/alsa-lib; do
  [ -e "$dir/libasound_module_pcm_pulse.so" ] && plugin=yes
done
[ $plugin = yes ] || missing+=(libasound2-plugins)
if [ ${#missing[@]} -gt 0 ]; then
  echo "first_sound_bench.sh needs these Debian packages: $(printf '%s\n' "${missing[@]}" | sort -u | xargs)" \
    "(scripts/install-deps.sh --bench installs them)" >&2
  exit 1
fi

scratch=$(mktemp -d)
busy=()
trap 'for p in "${busy[@]}"; do kill "$p" 2>/dev/null; done; rm -rf "$scratch"' EXIT
cmake -S . -B "$bench_build" -G Ninja -DTWEEQ_TESTS=ON -DTWEEQ_BENCHMARKS=ON >/dev/null
cmake --build "$bench_build" --target first_sound_bench >/dev/null
g++ -std=c++20 -O2 -Wall -Wextra -Wpedantic bench/bare_openal.cpp -o "$scratch/bare_openal" -lopenal
raw=${RAW_DIR:-$scratch/raw}
mkdir -p "$raw"

version() { dpkg-query -W -f='${Version}' "$1" 2>/dev/null || echo "?"; }
openal=$(dpkg-query -W -f='${Version}' 'libopenal1*' 2>/dev/null | head -1)
load=${LOAD:-0}
cores=$(nproc 2>/dev/null || getconf _NPROCESSORS_ONLN)
echo "## $(. /etc/os-release && echo "$PRETTY_NAME"): OpenAL Soft ${openal:-?}, PulseAudio $(version pulseaudio)," \
  "PipeWire $(version pipewire), WirePlumber $(version wireplumber), sox $(version sox)"
echo
echo "The tool: $tweeq ($(git log -1 --format='%h %s' 2>/dev/null | cut -c1-80 || echo '?'))." \
  "${RUNS:-12} runs of each row; LOAD=$load ($((load * cores)) busy loops on $cores cores)." \
  "Figures: median (min – max); first sound and end in ms, cuts in samples at 44100 Hz."
for ((k = 0; k < load * cores; k++)); do
  (while :; do :; done) &
  busy+=($!)
done
# shellcheck disable=SC2086
"$bench_build/bench/first_sound_bench" "$tweeq" "$scratch/bare_openal" "${RUNS:-12}" "$raw" \
  ${SERVERS:-pulseaudio pulseaudio-tuned pipewire}
