#!/usr/bin/env bash
# Whether the tool tells the truth about its sound when it or its sound server is stopped, by
# every route, through private PulseAudio and PipeWire servers (bench/stop_bench.cpp: each
# scenario RUNS times; a run is heard whole or not, and the tool reports a loss or not). A silent
# loss is the one outcome that must not happen; a false alarm is a report of sound that was all
# heard. With LOAD, that many busy processes per core run meanwhile, as on a loaded machine.
# Not a test: nothing here fails on a figure. Needs what scripts/install-deps.sh --bench installs.
# Environment: BUILD_DIR (default build-bench), RUNS (default 10), ONLY (a part of the names of
# the scenarios to run), LOAD (default 0).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build-bench}
cmake -S . -B "$build" -G Ninja -DTWEEQ_TESTS=ON -DTWEEQ_BENCHMARKS=ON >/dev/null
cmake --build "$build" --target tweeq stop_bench >/dev/null
busy=()
trap 'for p in "${busy[@]}"; do kill "$p" 2>/dev/null; done' EXIT
load=${LOAD:-0}
cores=$(nproc 2>/dev/null || getconf _NPROCESSORS_ONLN)
for ((k = 0; k < load * cores; k++)); do
  (while :; do :; done) &
  busy+=($!)
done
"$build/bench/stop_bench" "${RUNS:-10}" "${ONLY:-}"
