#!/usr/bin/env bash
# Coverage of the tool's sources (src/) by the test suite and the fuzz targets' corpora: a
# report, with no threshold to meet. Not part of scripts/test.sh: it builds everything once
# more and runs the whole suite.
#
# 1. builds with clang's source-based coverage (-fprofile-instr-generate -fcoverage-mapping)
#    into build-coverage/ (or $BUILD_DIR, absolute or relative to the top folder): the tool,
#    the test programs and the fuzz targets;
# 2. runs the tests (ctest); every process, the tool started by a test too, keeps its own
#    profile (LLVM_PROFILE_FILE with %p);
# 3. runs each fuzz target once over every input of fuzz/corpus/<target>/ (-runs=0);
# 4. merges the profiles and prints the line, function and branch coverage of each file of
#    src/, the functions that nothing calls and the branches that go one way only.
# The annotated sources are written as HTML into $BUILD_DIR/coverage/html/ (index.html).
#
# The profiles are kept in the profile runtime's continuous mode (%c): the counters live in the
# profile file itself, mapped into memory, so that a process that ends by a signal (the
# interruption tests, a tool killed by a test's timeout or by SIGKILL) is counted up to its end,
# where a profile written at exit would be lost. On Linux the mode needs the counters to be
# relocated at run time (-mllvm -runtime-counter-relocation), from clang 14 on.
# Two tests do not run here: install and package check the hardening of the tool that they
# install (hardening-check, lintian), and this build has no _FORTIFY_SOURCE, which the fuzz
# targets' sanitizers leave out (cmake/hardening.cmake), so they would fail on that alone. What
# they run of the tool (--version, --help, the manual page) the other tests run too.
# The tests that run the tool under a limit on the size of its files smaller than its profile
# (size_limited_tests below) run apart, with their profiles written into /dev/null: a profile
# file would outgrow the limit, in continuous mode as the runtime grows it while the tool starts
# (before the tool ignores SIGXFSZ, so that the limit ends it), and written at exit as the
# runtime writes it (it then says so on standard error, which one of these tests expects to be
# empty). A device has no size limit. What these runs reach is not counted.
# A test or fuzz input that fails is named at the end, and the exit status is then 1 (the
# figures are still printed); so it is for a build that fails or profiles that cannot be merged.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --test
build=$(realpath -m "${BUILD_DIR:-build-coverage}")
jobs=$(nproc 2>/dev/null || getconf _NPROCESSORS_ONLN)
llvm_profdata=llvm-profdata
llvm_cov=llvm-cov
command -v llvm-profdata-14 >/dev/null && llvm_profdata=llvm-profdata-14
command -v llvm-cov-14 >/dev/null && llvm_cov=llvm-cov-14

flags="-fprofile-instr-generate -fcoverage-mapping -mllvm -runtime-counter-relocation"
# The link takes the compile flags too, and has no use for the relocation.
BUILD_DIR=$build scripts/build.sh -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fprofile-instr-generate -Wno-unused-command-line-argument" \
  -DTWEEQ_TESTS=ON -DTWEEQ_FUZZ=ON

out=$build/coverage
profiles=$out/profiles
rm -rf "$out"
mkdir -p "$profiles" "$out/fuzz-tmp"
# %c: continuous mode (above); %p: one file per process; %m: per program, so that processes of
# different programs whose ids were reused do not share one (those of one program merge).
export LLVM_PROFILE_FILE=$profiles/%c%p-%m.profraw
failed=()
not_here='^(install|package)$'
# The tests under a small file-size limit (see above), one a line.
size_limited=(
  FaultInjection.FileThatCannotBeFinishedIsReportedAfterAnInformationalOption
  FaultInjection.DiskThatFillsUpAtAnOddSizeLeavesWholeSamples
  TextInput.LineThatCannotBeWrittenEndsTheInput
)
size_limited_tests="^($(IFS='|'; echo "${size_limited[*]//./\\.}"))\$"

echo "install, package: not run (they check the hardening that this build leaves out, see above)"
ctest --test-dir "$build" -j "$jobs" --output-on-failure -E "$not_here|$size_limited_tests" >"$out/ctest.log" 2>&1 ||
  failed+=(tests)
sed -n '/tests passed/,/^Errors while/p' "$out/ctest.log" | grep -v '^Errors while' || true
echo "The tests under a small file-size limit, their profiles not kept:"
LLVM_PROFILE_FILE=/dev/null ctest --test-dir "$build" --output-on-failure --no-tests=error \
  -R "$size_limited_tests" >"$out/ctest-size-limited.log" 2>&1 || failed+=(size-limited-tests)
sed -n '/tests passed/,/^Errors while/p' "$out/ctest-size-limited.log" | grep -v '^Errors while' || true

export ASAN_OPTIONS=detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
for corpus in fuzz/corpus/*/; do
  target=$(basename "$corpus")
  fuzzer=$build/fuzz/fuzz_$target
  [ -x "$fuzzer" ] || { echo "fuzz_$target: not built, its corpus left out"; continue; }
  if TMPDIR=$out/fuzz-tmp "$fuzzer" -runs=0 -close_fd_mask=3 -timeout=20 -rss_limit_mb=2048 "$corpus" \
       >"$out/fuzz_$target.log" 2>&1; then
    echo "fuzz_$target: $(find "$corpus" -type f | wc -l) inputs run"
  else
    echo "fuzz_$target: FAILED, see $out/fuzz_$target.log"
    failed+=("fuzz_$target")
  fi
done

# A profile that cannot be read whole is left out, with llvm-profdata's warning, rather than
# failing the merge of all the others.
"$llvm_profdata" merge -sparse --failure-mode=all -o "$out/merged.profdata" "$profiles"/*.profraw

# Every program of the build that holds coverage mappings: the tool, the test programs, the
# fuzz targets.
objects=()
while IFS= read -r -d '' f; do
  readelf -S "$f" 2>/dev/null | grep -q __llvm_covmap && objects+=("$f")
done < <(find "$build" -path "$build/CMakeFiles" -prune -o -path "$build/_CPack_Packages" -prune -o \
           -type f -perm -u+x -print0)
object_args=("${objects[0]}")
for f in "${objects[@]:1}"; do object_args+=(-object "$f"); done
# src/ only (the files named last): not the tests, the fuzz targets, the benchmarks or the
# system's headers, wherever the clone and the build are.
sources=$PWD/src

echo
echo "Coverage of src/ by the tests and the fuzz corpora (${#objects[@]} programs):"
"$llvm_cov" report -instr-profile="$out/merged.profdata" \
  -show-branch-summary -show-region-summary=false "${object_args[@]}" "$sources" | sed "s|$PWD/||"

"$llvm_cov" show -instr-profile="$out/merged.profdata" \
  -format=html -output-dir="$out/html" -show-branches=count -show-line-counts-or-regions \
  "${object_args[@]}" "$sources" >/dev/null 2>&1

# What nothing reached: functions never called and branches that went one way only.
# ("functions have mismatched data": functions compiled into several programs whose records
# differ, inline functions of the headers that each test program compiles; the library's own
# functions are compiled once.)
"$llvm_cov" export -instr-profile="$out/merged.profdata" \
  "${object_args[@]}" "$sources" >"$out/coverage.json" 2>/dev/null
python3 - "$out/coverage.json" "$PWD/" <<'PY'
import json, subprocess, sys
data, root = json.load(open(sys.argv[1]))["data"][0], sys.argv[2]
def short(path):
    return path[len(root):] if path.startswith(root) else path
names = {}
for f in data["functions"]:
    file = short(f["filenames"][0])
    if not file.startswith("src/"):
        continue
    # One record per program that holds the function: it was called if any program called it.
    key = (file, f["regions"][0][0], f["name"].split(":")[-1])
    names[key] = names.get(key, 0) + f["count"]
never = sorted(k for k, count in names.items() if count == 0)
demangled = subprocess.run(["c++filt"], input="\n".join(k[2] for k in never), capture_output=True,
                           text=True).stdout.splitlines() if never else []
print(f"\nFunctions that nothing calls ({len(never)}):")
for (file, line, _), name in zip(never, demangled):
    print(f"  {file}:{line}: {name}")
print("\nBranches that went one way only (line: times taken, times not taken):")
for f in data["files"]:
    if not short(f["filename"]).startswith("src/"):
        continue
    one_way = sorted({(b[0], b[4], b[5]) for b in f.get("branches", []) if (b[4] == 0) != (b[5] == 0)})
    never_reached = sorted({b[0] for b in f.get("branches", []) if b[4] == 0 and b[5] == 0})
    if one_way or never_reached:
        print(f"  {short(f['filename'])}: " + ", ".join(f"{l}: {t}/{n}" for l, t, n in one_way))
        if never_reached:
            print(f"    never reached at lines " + ", ".join(str(l) for l in never_reached))
PY
echo
echo "Annotated sources: $out/html/index.html"

if [ ${#failed[@]} -gt 0 ]; then
  echo "failed under coverage: ${failed[*]} (logs in $out/)"
  exit 1
fi
