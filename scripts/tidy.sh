#!/usr/bin/env bash
# Static analysis: clang-tidy, with the checks of .clang-tidy, over the tool's sources (every
# tracked .cpp and .h file under src/), in parallel. Any warning fails the run (WarningsAsErrors).
# Each header is also analysed as a file of its own (with the compile command of a source
# beside it), so that misc-include-cleaner checks its includes too.
#
# Usage: scripts/tidy.sh [--all]
#   --all  the test programs (tests/) and the fuzz targets (fuzz/) too: slower, and not part
#          of scripts/test.sh.
# BUILD_DIR    the build whose compile database is used (default build-tidy). It is only
#              configured, never built: clang++, the tests and fuzz targets on, so that every
#              source has its compile command and finds its headers.
# CLANG_TIDY   the clang-tidy to use (default clang-tidy-14 where there is one, else clang-tidy).
# Each file's report is kept in $BUILD_DIR/tidy/.
# Nothing to check is a failure (status 2): no clang-tidy, python3 or git, no git working tree,
# no .clang-tidy or one that clang-tidy cannot read, or no tracked source that the build compiles.
set -euo pipefail
cd "$(dirname "$0")/.."

folders=(src)
case "${1:-}" in
  "") ;;
  --all) folders=(src tests fuzz) ;;
  *) echo "usage: $0 [--all]" >&2; exit 2 ;;
esac

source scripts/clang-tool.sh
clang_tool CLANG_TIDY clang-tidy analysed
command -v python3 >/dev/null || cannot "python3 not found (scripts/install-deps.sh --test installs it)"

# The tracked sources and headers of those folders (in subfolders too) that are still there.
mapfile -d '' -t tracked < <(git ls-files -z -- "${folders[@]/%//*.cpp}" "${folders[@]/%//*.h}")
wait $! || cannot "git ls-files failed"
sources=()
for f in "${tracked[@]}"; do
  [ -f "$f" ] && sources+=("$f")
done
[ ${#sources[@]} -gt 0 ] || cannot "no tracked C++ source (*.cpp, *.h) in ${folders[*]}"

build=${BUILD_DIR:-build-tidy}
fuzz=OFF
[ ${#folders[@]} -gt 1 ] && fuzz=ON
cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
  -DTWEEQ_TESTS=ON -DTWEEQ_FUZZ=$fuzz >/dev/null

# The compile database without repetitions: a source that a build compiles more than once with
# the same macros is analysed once, one compiled with other macros once per set of them. (Each
# source of src/ is compiled once, into the one library or, main.cpp, into the tool.)
# A build that compiles nothing has no compile database.
[ -f "$build/compile_commands.json" ] ||
  cannot "none of the sources of ${folders[*]} is compiled in $build (it has no compile database)"
mkdir -p "$build/tidy/db"
python3 - "$build/compile_commands.json" "$build/tidy/db/compile_commands.json" <<'PY'
import json, shlex, sys
seen, kept = set(), []
for entry in json.load(open(sys.argv[1])):
    words = entry.get("arguments") or shlex.split(entry["command"])
    macros = tuple(sorted(w for w in words if w.startswith(("-D", "-U"))))
    key = (entry["file"], macros)
    if key not in seen:
        seen.add(key)
        kept.append(entry)
json.dump(kept, open(sys.argv[2], "w"), indent=1)
PY

# The headers, and the sources that the build compiles; largest first so that the parallel runs
# end close together.
files=()
compiled=0
for f in "${sources[@]}"; do
  if [[ $f == *.h ]]; then
    files+=("$f")
  elif grep -qF "\"$PWD/$f\"" "$build/tidy/db/compile_commands.json"; then
    files+=("$f")
    compiled=$((compiled + 1))
  else
    echo "tidy: $f is not compiled in $build, left out"
  fi
done
[ "$compiled" -gt 0 ] || cannot "none of the sources of ${folders[*]} is compiled in $build"
mapfile -t files < <(ls -S "${files[@]}")

# clang-tidy reads .clang-tidy for each file; one that it cannot read it reports and then
# analyses with its default checks instead, exit status 0. So it has to read it here first.
if ! checks=$("$CLANG_TIDY" -p "$build/tidy/db" --list-checks "${files[0]}" 2>&1) ||
  grep -q -v -E '^(Enabled checks:|    .*|)$' <<<"$checks"; then
  echo "$checks" >&2
  cannot "$CLANG_TIDY cannot read .clang-tidy"
fi
enabled=$(grep -c "^ " <<<"$checks" || true)
[ "$enabled" -gt 0 ] || cannot "$CLANG_TIDY enables no check with .clang-tidy"

jobs=$(nproc 2>/dev/null || getconf _NPROCESSORS_ONLN)
reports=$build/tidy/reports
rm -rf "$reports"
mkdir -p "$reports"
export CLANG_TIDY build reports
status=0
printf '%s\n' "${files[@]}" | xargs -d '\n' -n 1 -P "$jobs" sh -c \
  '"$CLANG_TIDY" -p "$build/tidy/db" --quiet "$1" >"$reports/$(echo "$1" | tr / _).log" 2>&1' tidy_file ||
  status=$?

# A header's warning comes once for each source that includes it: each is shown once.
cat "$reports"/*.log | grep -E '^[^ ]+:[0-9]+:[0-9]+: (warning|error):' | sort -u >"$build/tidy/warnings" || true
count=$(wc -l <"$build/tidy/warnings")
if [ "$status" -ne 0 ] || [ "$count" -gt 0 ]; then
  cat "$reports"/*.log | grep -v -E '^[0-9]+ (warnings?|errors?) (generated|treated as errors)\.?$' || true
  echo "tidy: $count warnings in ${#files[@]} files (${folders[*]}); each is listed once in $build/tidy/warnings"
  exit 1
fi
echo "tidy: ${#files[@]} files (${folders[*]}), $enabled checks, no warning ($("$CLANG_TIDY" --version | grep -o 'version [0-9.]*'))"
