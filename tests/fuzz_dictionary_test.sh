#!/usr/bin/env bash
# The arguments fuzzer's dictionary names every option of the tool's option table, and nothing
# else but the NUL between arguments; and every option that the manual page names is one of the
# table's.
# Usage: fuzz_dictionary_test.sh <fuzz/arguments.dict> <built option_names> <built tweeq>
set -uo pipefail
dictionary=$1
names=$2
tool=$3
# shellcheck source=tests/options.sh
source "$(dirname "$0")/options.sh"

expected=$(tweeq_options "$names")
[ -n "$expected" ] || { echo "FAIL: $names lists no option"; exit 1; }
listed=$(grep '^"' "$dictionary" | grep -vx '"\\x00"' | sed 's/^"\(.*\)"$/\1/' | LC_ALL=C sort -u)
if [ "$listed" != "$expected" ]; then
    echo "FAIL: the dictionary and the option table list different options:"
    diff <(echo "$expected") <(echo "$listed") | sed -n 's/^</  missing: /p; s/^>/  not an option: /p'
    exit 1
fi
grep -qx '"\\x00"' "$dictionary" || { echo "FAIL: the dictionary lacks the NUL between arguments"; exit 1; }
documented=$(manual_options "$tool")
[ -n "$documented" ] || { echo "FAIL: the manual page names no option"; exit 1; }
unknown=$(LC_ALL=C comm -23 <(echo "$documented") <(echo "$expected"))
[ -z "$unknown" ] || { echo "FAIL: the manual page names options the table lacks: $unknown"; exit 1; }
echo "the dictionary lists all $(wc -l <<<"$expected") options"
