#!/usr/bin/env bash
# Lays out every tracked C++ file (*.cpp, *.h) as .clang-format says, in place.
#
# Usage: scripts/format.sh [--check]
#   --check  changes nothing: lists the files whose layout differs and exits with status 1
#            if there is any (scripts/test.sh runs this).
# CLANG_FORMAT  the clang-format to use (default clang-format-14 where there is one, else
#               clang-format). The options of .clang-format are chosen so that clang-format 14
#               (Debian 12) and 19 (Debian 13) lay the files out alike.
# Nothing to check is a failure (status 2): no clang-format, no git, no git working tree, no
# .clang-format, or no tracked C++ file.
set -euo pipefail
cd "$(dirname "$0")/.."

check=false
case "${1:-}" in
  "") ;;
  --check) check=true ;;
  *) echo "usage: $0 [--check]" >&2; exit 2 ;;
esac

source scripts/clang-tool.sh
clang_tool CLANG_FORMAT clang-format "laid out"
# A .clang-format that this clang-format cannot read (an option it does not know) fails here,
# not as every file laid out otherwise.
"$CLANG_FORMAT" --style=file --dump-config >/dev/null ||
  cannot "$CLANG_FORMAT cannot read .clang-format"

# The tracked files, wherever they are in the tree, that are still there (a file deleted but
# not yet committed is still listed).
mapfile -d '' -t tracked < <(git ls-files -z -- '*.cpp' '*.h')
wait $! || cannot "git ls-files failed"
files=()
for f in "${tracked[@]}"; do
  [ -f "$f" ] && files+=("$f")
done
[ ${#files[@]} -gt 0 ] || cannot "no tracked C++ file (*.cpp, *.h) in $PWD"

jobs=$(nproc 2>/dev/null || getconf _NPROCESSORS_ONLN)
if ! $check; then
  printf '%s\0' "${files[@]}" | xargs -0 -n 8 -P "$jobs" "$CLANG_FORMAT" -i --style=file
  exit 0
fi

# Each file's layout against the file itself: the names of those that differ, and of those
# that clang-format could not lay out at all.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export CLANG_FORMAT scratch
printf '%s\0' "${files[@]}" | xargs -0 -n 1 -P "$jobs" bash -c '
  out=$scratch/$(printf %s "$1" | tr / _)
  if ! "$CLANG_FORMAT" --style=file "$1" >"$out" 2>"$out.err"; then
    echo "$1" >>"$out.failed"
  elif ! cmp -s "$out" "$1"; then
    echo "$1" >>"$out.differs"
  fi' check_layout
shopt -s nullglob
failed=$(cat /dev/null "$scratch"/*.failed | sort)
differ=$(cat /dev/null "$scratch"/*.differs | sort)
if [ -n "$failed" ]; then
  cat "$scratch"/*.err
  echo "$CLANG_FORMAT failed on:"
  sed 's/^/  /' <<<"$failed"
fi
if [ -n "$differ" ]; then
  echo "Not laid out as .clang-format says (scripts/format.sh reformats them; $CLANG_FORMAT --style=file FILE | diff FILE - shows how):"
  sed 's/^/  /' <<<"$differ"
fi
[ -z "$failed$differ" ] || exit 1
echo "format: ${#files[@]} files laid out as .clang-format says ($("$CLANG_FORMAT" --version | grep -o 'version [0-9.]*'))"
