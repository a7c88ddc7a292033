#!/usr/bin/env bash
# Builds tweeq and runs the whole test suite:
# 0. the set-up: what the tests use, installed where it is missing (scripts/install-deps.sh
#    --test); where it fails, no other step runs;
# 1. the layout of every tracked C++ file against .clang-format (scripts/format.sh --check), and
#    clang-tidy with the checks of .clang-tidy over the sources of src/ (scripts/tidy.sh, in a
#    build-tidy/ that is only configured); any file laid out otherwise, or any warning, fails;
# 2. every test in the normal build (build/); the main scenarios once under valgrind, and the
#    tests labelled "valgrind" (those of the test programs that run the tool, tests/CMakeLists.txt)
#    under valgrind too, which follows them into the tool;
# 3. each fuzz target for TWEEQ_FUZZ_SECONDS seconds (default 30; 0 leaves them out);
# 4. the test programs again in a build under AddressSanitizer and UndefinedBehaviorSanitizer
#    (build-asan/, clang), where the tool that the tests run is instrumented too.
# Any sanitizer report, leak or fuzzer crash fails the run.
# Every step runs, whatever the steps before it found (but the steps of a build that failed):
# the run ends with what each step found and how long it took, and the last lines of each step
# that failed, and fails if any step failed.
# Not run here: scripts/tidy.sh --all (the tests and fuzz targets too) and scripts/coverage.sh
# (the coverage of src/ by the tests and the fuzz corpora), which take minutes.
set -uo pipefail
cd "$(dirname "$0")/.."

# step NAME COMMAND...: runs the command as one step of the suite, and notes what it found; the
# step's output is kept too, for the last lines of a step that fails.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
results=()
passed=0
failed=0
step() {
  local name=$1 start=$SECONDS status log
  shift
  log=$scratch/step-$((passed + failed)).log
  echo "---- $name"
  "$@" 2>&1 | tee "$log"
  status=${PIPESTATUS[0]}
  if [ "$status" -eq 0 ]; then
    results+=("passed   $name ($((SECONDS - start)) s)")
    second_runs "$log"
    passed=$((passed + 1))
    return 0
  fi
  results+=("FAILED   $name ($((SECONDS - start)) s), its last lines:")
  mapfile -t -O "${#results[@]}" results < <(tail -n 15 "$log" | cut -c 1-300 | sed 's/^/  | /')
  # And what the failed tests said of their failures, which the last lines of a test run do not:
  # each failed assertion, where it is and its first lines.
  if grep -q ': Failure$' "$log"; then
    results+=("  what its failed tests said:")
    what_failed_said "$log"
  fi
  failed=$((failed + 1))
  return 1
}
# what_failed_said LOG: each failed assertion of the tests in the log, where it is and its first
# lines, into the summary.
what_failed_said() {
  mapfile -t -O "${#results[@]}" results < <(grep -A 5 ': Failure$' "$1" | sed 's|^.*/\(tests/[^ ]*: Failure\)$|\1|' |
    head -n 30 | cut -c 1-300 | sed 's/^/  ! /')
}
# second_runs LOG: the tests of a step that passed only on their second run (tests_of), into the
# summary.
second_runs() {
  grep -q '\*\*\*\(Failed\|Timeout\|Exception\)' "$1" || return 0
  results+=("  of which passed only on their second run:")
  mapfile -t -O "${#results[@]}" results < <(sed -n 's/^.*Test *#[0-9]*: \([^ ]*\) .*\*\*\*\(Failed\|Timeout\|Exception\).*$/  - \1/p' "$1" |
    sort -u)
  what_failed_said "$1"
}
not_run() { results+=("not run  $1 ($2)"); }
summary() {
  echo "---- scripts/test.sh: $passed of $((passed + failed)) steps passed"
  printf '  %s\n' "${results[@]}"
  [ "$failed" -eq 0 ]
}

step "set-up (scripts/install-deps.sh --test)" scripts/install-deps.sh --test || { summary; exit 1; }

# A command's output cut where it would run to hundreds of megabytes: a line that comes again
# and again (a library that logs the same failure in a loop) to its first four and a count, and
# a line of more than 20000 characters (such a log quoted in a test's failure message) to those.
squeezed() {
  "$@" 2>&1 | perl -ne '
    BEGIN { $| = 1; $repeats = 0 }
    chomp;
    $_ = substr($_, 0, 20000) . "[... and " . (length($_) - 20000) . " characters more]" if length($_) > 20000;
    if (defined $last && $_ eq $last) { print "$_\n" if ++$repeats <= 3; next }
    printf "[... and %d more of the line above]\n", $repeats - 3 if $repeats > 3;
    $repeats = 0;
    $last = $_;
    print "$_\n";
    END { printf "[... and %d more of the line above]\n", $repeats - 3 if $repeats > 3 }'
}

# The steps that only compile or analyse run at a lower priority: beside other work (.ci/run
# tests two releases at once, a machine may be shared) the tests that play sound in real time
# then get the processor first.
compiling=(nice -n 10)

# The layout first: it takes a fraction of a second and needs no build. Then the static
# analysis of the tool's sources, which needs only a configured build (build-tidy/).
step "layout (scripts/format.sh --check)" scripts/format.sh --check
step "clang-tidy (scripts/tidy.sh)" "${compiling[@]}" scripts/tidy.sh
# nproc counts the processors this process may use; getconf, on systems without it, the online ones.
jobs=$(nproc 2>/dev/null || getconf _NPROCESSORS_ONLN)

# What the sanitizers do not see (reads of uninitialised memory, OpenAL Soft's own code, and a
# stream used after it was closed, which happens inside the C library): the main scenarios once
# under valgrind, on the null device. Exit status 1 is the tool's own.
printf 'C4s D4s\nE4s\n' >"$scratch/notes"
under_valgrind() {
  local status=0
  ALSOFT_DRIVERS=null valgrind -q --leak-check=full --error-exitcode=99 build/tweeq "$@" \
    >"$scratch/out" 2>"$scratch/err" </dev/null || status=$?
  if [ "$status" -gt 1 ] || grep -q '^==[0-9]*==' "$scratch/err"; then
    cat "$scratch/err"
    echo "valgrind: tweeq $* failed (exit status $status)"
    return 1
  fi
}
valgrind_scenarios() {
  under_valgrind -f 880 -t 100 -g 20 -r 2 -p -f 660 -t 100 &&
    under_valgrind -m "C4s D4e. r" &&
    under_valgrind --fcc -x 30 -w 20 --wss 15 -c "CQ E" &&
    under_valgrind -e -i "$scratch/notes" -m &&
    under_valgrind -o "$scratch/out.wav" -t 100 -c E &&
    under_valgrind --play "$scratch/out.wav" &&
    under_valgrind -o "$scratch/error.wav" -m "C4s X" || return 1
  # Into a named pipe with a reader, and into a pipe by its /dev/fd name: the samples arrive
  # behind the placeholder header, which cannot be finished (exit status 1): 44 + 2 × 1543 bytes.
  rm -f "$scratch/fifo"
  mkfifo "$scratch/fifo"
  cat "$scratch/fifo" >"$scratch/from-fifo" &
  under_valgrind -o "$scratch/fifo" -t 30 -g 5 || return 1
  wait $!
  under_valgrind -o /dev/fd/3 -t 30 -g 5 3>&1 | cat >"$scratch/from-pipe" || return 1
  local received
  for received in "$scratch/from-fifo" "$scratch/from-pipe"; do
    if [ "$(wc -c <"$received")" -ne 3130 ]; then
      echo "valgrind: $(wc -c <"$received") bytes through ${received##*/} instead of 3130"
      return 1
    fi
  done
  echo "valgrind: 9 scenarios, no memory error or leak"
}

# The tests labelled "valgrind" (tests/CMakeLists.txt: the test programs that run the tool, but
# the tests that cannot run under valgrind, each with its reason), under valgrind that follows
# them into every run of the tool: each use of the tool's outputs and inputs that the tests make.
# Each program runs once, with its labelled tests as its filter, the programs side by side.
valgrind_test_programs() {
  local logs=$scratch/valgrind entry program filter run log
  local programs=() runs=() failed=()
  mkdir "$logs"
  mapfile -t programs < <(ctest --test-dir build --show-only=json-v1 -L '^valgrind$' | python3 -c '
import json, sys
filters = {}
for test in json.load(sys.stdin)["tests"]:
    command = test["command"]
    names = [a[len("--gtest_filter="):] for a in command if a.startswith("--gtest_filter=")]
    filters.setdefault(command[0], []).extend(names)
for program, names in sorted(filters.items()):
    print(program, ":".join(names))')
  if [ ${#programs[@]} -eq 0 ]; then
    echo "valgrind over the test programs: no test labelled valgrind in build/"
    return 1
  fi
  for entry in "${programs[@]}"; do
    program=${entry%% *}
    filter=${entry#* }
    # A job in the background of a script ignores SIGINT, one started by nohup SIGHUP, and so
    # would every tool it starts: the interruption tests need their default actions back.
    ALSOFT_DRIVERS=null env --default-signal=INT,QUIT,HUP,PIPE valgrind -q --trace-children=yes --leak-check=no --error-exitcode=99 \
      --log-file="$logs/${program##*/}.%p" "$program" --gtest_filter="$filter" \
      >"$logs/${program##*/}.out" 2>&1 &
    runs+=("$!:${program##*/}")
  done
  for run in "${runs[@]}"; do
    wait "${run%%:*}" || failed+=("${run#*:}")
  done
  for log in "$logs"/*.[0-9]*; do
    [ -s "$log" ] || continue
    cat "$log"
    failed+=("${log##*/}")
  done
  if [ ${#failed[@]} -gt 0 ]; then
    for program in "${failed[@]}"; do
      [ -f "$logs/$program.out" ] && tail -n 40 "$logs/$program.out"
    done
    echo "valgrind over the test programs: ${failed[*]} failed"
    return 1
  fi
  echo "valgrind: the ${#programs[@]} test programs' tests labelled valgrind and every run of the tool in them, no memory error or leak"
}

# tests_of BUILD [EXCLUDED]: every test of the build but those EXCLUDED matches (a ctest regular
# expression). The tests that play through the private sound servers in real time (Servers/...)
# run apart from the others, and any of them that fails runs once more: a machine busy enough
# to keep a server or the tool from its cycle can break a run that loses nothing otherwise. A
# fault the tests catch fails both runs; each test that passed only on its second run is named
# in the summary, with what its first run said.
tests_of() {
  local build=$1 excluded=${2:-^$} status=0
  ctest --test-dir "$build" --output-on-failure -j "$jobs" -E "^Servers/|$excluded" || status=1
  ctest --test-dir "$build" --output-on-failure -j "$jobs" -R '^Servers/' -E "$excluded" --repeat until-pass:2 ||
    status=1
  return "$status"
}

# TWEEQ_TESTS is given each time: scripts/run.sh configures the same build/ without the tests.
if step "build (build/)" "${compiling[@]}" scripts/build.sh -DTWEEQ_TESTS=ON; then
  step "tests (build/)" squeezed tests_of build
  step "valgrind" valgrind_scenarios
  step "valgrind over the test programs" valgrind_test_programs
else
  not_run "tests (build/)" "its build failed"
  not_run "valgrind" "its build failed"
  not_run "valgrind over the test programs" "its build failed"
fi

# One clang build for the sanitizers: the modules, the tool, the test programs and the fuzz
# targets, with the flags of cmake/sanitizers.cmake (CMAKE_CXX_FLAGS empty: those of a build
# folder's cache are not kept). halt_on_error makes any report of undefined behaviour end the
# process with a failure.
export ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
fuzz_seconds=${TWEEQ_FUZZ_SECONDS:-30}
if step "sanitizer build (build-asan/)" "${compiling[@]}" env BUILD_DIR=build-asan scripts/build.sh \
  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_FLAGS= -DTWEEQ_SANITIZE=ON -DTWEEQ_FUZZ=ON -DTWEEQ_TESTS=ON; then
  if [ "$fuzz_seconds" -gt 0 ]; then
    step "fuzz targets, $fuzz_seconds s each" env BUILD_DIR=build-asan fuzz/run.sh "$fuzz_seconds"
  fi
  # The installation and package checks run in the normal build only: they test what is
  # installed and packaged, not the code, and a package of an instrumented tool is no package.
  # So do the checks of the layout and tidy scripts and of the set-ups' installation, which
  # build nothing of the tool's.
  step "tests under the sanitizers (build-asan/)" squeezed tests_of build-asan \
    '^(install|package|check_scripts|apt_lock|(bash|zsh|fish)_completion)$'
else
  [ "$fuzz_seconds" -gt 0 ] && not_run "fuzz targets" "their build failed"
  not_run "tests under the sanitizers (build-asan/)" "their build failed"
fi

summary
