#!/usr/bin/env bash
# Records the loss watch's fixtures: every scenario of bench/stop_bench.cpp through every route of
# this machine's release, once each (RUNS to change), by the tool that records what its device
# stream fed the watch, each with what the recording of the server showed; then writes each
# trace, without the looks that say nothing new (replay_traces --trim, which checks that the
# watch's verdict stays the same), into tests/fixtures/watch/RELEASE-NAME.trace, RELEASE this
# system's (debian12, debian13). For Debian 13 run it in its root:
#   scripts/in-debian.sh trixie bench/record_watch_traces.sh
# Needs what scripts/install-deps.sh --bench installs. Environment: BUILD_DIR (default
# build-bench), RUNS (default 1), ONLY (a part of the scenarios' names).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build-bench}
cmake -S . -B "$build" -G Ninja -DTWEEQ_TESTS=ON -DTWEEQ_BENCHMARKS=ON >/dev/null
cmake --build "$build" --target tweeq stop_bench traced_tweeq replay_traces >/dev/null
release=$(. /etc/os-release && echo "${ID}${VERSION_ID%%.*}")
recorded=$(mktemp -d)
trap 'rm -rf "$recorded"' EXIT
TRACE_DIR=$recorded "$build/bench/stop_bench" "${RUNS:-1}" "${ONLY:-}"
mkdir -p tests/fixtures/watch
for trace in "$recorded"/*.trace; do
  name=$(basename "$trace")
  "$build/bench/replay_traces" --trim "$trace" "tests/fixtures/watch/$release-$name"
done
"$build/bench/replay_traces" -v tests/fixtures/watch/"$release"-*.trace
