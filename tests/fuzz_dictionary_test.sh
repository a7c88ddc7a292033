#!/usr/bin/env bash
# The arguments fuzzer's dictionary names every option the tool takes, and nothing else but the
# NUL between arguments.
# Usage: fuzz_dictionary_test.sh <fuzz/arguments.dict> <built tweeq>
set -uo pipefail
dictionary=$1
tool=$2
# shellcheck source=tests/options.sh
source "$(dirname "$0")/options.sh"

listed=$(grep '^"' "$dictionary" | grep -vx '"\\x00"' | sed 's/^"\(.*\)"$/\1/' | LC_ALL=C sort -u)
expected=$(tweeq_options "$tool")
if [ "$listed" != "$expected" ]; then
    echo "FAIL: the dictionary and the manual page list different options:"
    diff <(echo "$expected") <(echo "$listed") | sed -n 's/^</  missing: /p; s/^>/  not an option: /p'
    exit 1
fi
grep -qx '"\\x00"' "$dictionary" || { echo "FAIL: the dictionary lacks the NUL between arguments"; exit 1; }
echo "the dictionary lists all $(wc -l <<<"$expected") options"
