#!/usr/bin/env bash
# What a desktop's sink receives of the tool's sound (bench/sink_bench.cpp): through private
# PulseAudio and PipeWire servers, every sink, route and OpenAL Soft configuration, a second of
# a 1000 Hz tone, and sox's play of the tool's own file of it; each channel of the recording
# against the file (sample for sample, level, THD+N), in one table.
# Not a test: nothing here fails on a figure; it fails where a row could not be measured.
# Needs what scripts/install-deps.sh --bench installs (sox's play with its PulseAudio output).
# Environment: BUILD_DIR (default build-bench).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build-bench}
if ! command -v play >/dev/null || ! play --help 2>/dev/null | grep -q '^AUDIO DEVICE DRIVERS:.*pulseaudio'; then
  echo "sink_bench.sh needs sox's play with its PulseAudio output (sox, libsox-fmt-pulse: scripts/install-deps.sh --bench)" >&2
  exit 1
fi
cmake -S . -B "$build" -G Ninja -DTWEEQ_TESTS=ON -DTWEEQ_BENCHMARKS=ON >/dev/null
cmake --build "$build" --target tweeq sink_bench >/dev/null
"$build/bench/sink_bench"
