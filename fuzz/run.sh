#!/usr/bin/env bash
# Builds the libFuzzer targets and runs each one for a bounded time, starting from its seeds in
# fuzz/corpus/<target>/. Fails on any crash, leak, timeout or sanitizer report, and then shows
# the report and the input that caused it.
#
# Usage: fuzz/run.sh [SECONDS [TARGET...]]
#   SECONDS  time for each target (default 30)
#   TARGET   play_midi, play_code, read_wav, play_wav, arguments, text_input, loss_watch (default: all)
# BUILD_DIR  the clang build to use (default build-fuzz); configured with TWEEQ_FUZZ=ON.
# Inputs found on the way are kept in $BUILD_DIR/fuzz-work/corpus/<target>/, so a later run
# goes on from them; the seeds themselves are never written to.
#
# To replay an input: $BUILD_DIR/fuzz/fuzz_<target> <file>
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(play_midi play_code read_wav play_wav arguments text_input loss_watch)
build=${BUILD_DIR:-build-fuzz}

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DTWEEQ_FUZZ=ON >/dev/null
elif ! grep -q '^TWEEQ_FUZZ:BOOL=ON$' "$build/CMakeCache.txt"; then
  cmake "$build" -DTWEEQ_FUZZ=ON >/dev/null
fi
cmake --build "$build" --target "${targets[@]/#/fuzz_}"

# Any sanitizer report ends the run with a failure; leaks are looked for after every input.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
work=$build/fuzz-work
mkdir -p "$work/tmp"
export TMPDIR=$PWD/$work/tmp

failed=()
for target in "${targets[@]}"; do
  corpus=$work/corpus/$target
  log=$work/$target.log
  mkdir -p "$corpus"
  rm -f "$work/$target"-crash-* "$work/$target"-leak-* "$work/$target"-timeout-* "$work/$target"-oom-*
  dict=()
  [ -f "fuzz/$target.dict" ] && dict=("-dict=fuzz/$target.dict")
  # -close_fd_mask=3: the targets' own standard output and error (texts, notes) are noise;
  # libFuzzer and the sanitizers report on a copy of standard error, into the log.
  status=0
  "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -max_len=4096 \
    -close_fd_mask=3 -print_final_stats=1 -artifact_prefix="$work/$target-" "${dict[@]}" \
    "$corpus" "fuzz/corpus/$target" >"$log" 2>&1 || status=$?
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  coverage=$(grep -o "cov: [0-9]*" "$log" | tail -n 1 || true)
  if [ "$status" -eq 0 ]; then
    echo "fuzz_$target: ${executions:-?} executions in ${seconds} s, ${coverage:-cov: ?}, no failure"
  else
    echo "fuzz_$target: FAILED (exit status $status) after ${executions:-?} executions"
    tail -n 60 "$log"
    for artifact in "$work/$target"-*-*; do
      [ -f "$artifact" ] || continue
      echo "input that failed, $artifact:"
      od -A d -c "$artifact" | head -n 40
    done
    failed+=("$target")
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzzing failed: ${failed[*]} (logs in $work/)"
  exit 1
fi
