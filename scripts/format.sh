#!/usr/bin/env bash
# Lays out every tracked C++ file (*.cpp, *.h) as .clang-format says, in place.
#
# Usage: scripts/format.sh [--check]
#   --check  changes nothing: lists the files whose layout differs and exits with status 1
#            if there is any (scripts/test.sh runs this).
# CLANG_FORMAT  the clang-format to use (default clang-format-14 where there is one, else
#               clang-format); another major version may lay out some lines differently.
set -euo pipefail
cd "$(dirname "$0")/.."

check=false
case "${1:-}" in
  "") ;;
  --check) check=true ;;
  *) echo "usage: $0 [--check]" >&2; exit 2 ;;
esac

if [ -z "${CLANG_FORMAT:-}" ]; then
  CLANG_FORMAT=clang-format
  command -v clang-format-14 >/dev/null && CLANG_FORMAT=clang-format-14
fi
if ! command -v "$CLANG_FORMAT" >/dev/null; then
  echo "$0: $CLANG_FORMAT not found (scripts/install-deps.sh --test installs it)" >&2
  exit 2
fi

# The tracked files, wherever they are in the tree, that are still there (a file deleted but
# not yet committed is still listed).
files=()
while IFS= read -r -d '' f; do
  [ -f "$f" ] && files+=("$f")
done < <(git ls-files -z -- '*.cpp' '*.h')
[ ${#files[@]} -gt 0 ] || exit 0

jobs=$(nproc 2>/dev/null || getconf _NPROCESSORS_ONLN)
if ! $check; then
  printf '%s\0' "${files[@]}" | xargs -0 -n 8 -P "$jobs" "$CLANG_FORMAT" -i --style=file
  exit 0
fi

# Each file's layout against the file itself; the names of those that differ.
export CLANG_FORMAT
differ=$(printf '%s\0' "${files[@]}" | xargs -0 -n 1 -P "$jobs" sh -c \
  '"$CLANG_FORMAT" --style=file "$1" | cmp -s - "$1" || echo "$1"' check_layout | sort)
if [ -n "$differ" ]; then
  echo "Not laid out as .clang-format says (scripts/format.sh reformats them; $CLANG_FORMAT --style=file FILE | diff FILE - shows how):"
  sed 's/^/  /' <<<"$differ"
  exit 1
fi
echo "format: ${#files[@]} files laid out as .clang-format says"
