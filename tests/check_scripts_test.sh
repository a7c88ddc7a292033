#!/usr/bin/env bash
# The layout check (scripts/format.sh --check) and the static analysis (scripts/tidy.sh) never
# pass on nothing: without their tool, without git, outside a git working tree, without their
# configuration or with one that the tool cannot read, or without a tracked source, each must
# fail (status 2) and name what is missing. Both pass, and fail on a fault, in a small project
# of their own, run the same way: the failures are the missing thing's, not the harness's.
# Usage: check_scripts_test.sh <source dir>
set -uo pipefail
source_dir=$(realpath "$1")
# The scripts as they run by default: the caller's choice of tool or build folder is not theirs.
unset CLANG_FORMAT CLANG_TIDY BUILD_DIR

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# A folder for PATH with every command of PATH but those whose names match the patterns: the
# scripts then run as on a machine without them.
path_without() {
    local bin=$work/path-without-$(echo "$*" | tr -c 'a-z0-9\n' '_')
    if [ ! -d "$bin" ]; then
        mkdir "$bin"
        local -A seen=()
        local dir entry name pattern targets=()
        IFS=: read -r -a dirs <<<"$PATH"
        for dir in "${dirs[@]}"; do
            for entry in "$dir"/*; do
                name=${entry##*/}
                [ -x "$entry" ] && [ ! -d "$entry" ] && [ -z "${seen[$name]:-}" ] || continue
                for pattern in "$@"; do
                    # shellcheck disable=SC2053
                    [[ $name == $pattern ]] && continue 2
                done
                seen[$name]=1
                targets+=("$entry")
            done
        done
        ln -s -t "$bin" -- "${targets[@]}"
    fi
    echo "$bin"
}

# A git working tree with the two scripts (and the lookup they share) and the given files of the project (paths relative to
# the source folder); "--untracked" leaves it without git.
project() {
    local dir=$work/$1 tracked=true
    shift
    mkdir -p "$dir/scripts" "$dir/src"
    cp "$source_dir/scripts/format.sh" "$source_dir/scripts/tidy.sh" "$source_dir/scripts/clang-tool.sh" "$dir/scripts/"
    for file in "$@"; do
        case $file in
        --untracked) tracked=false ;;
        *) cp "$source_dir/$file" "$dir/$file" ;;
        esac
    done
    if $tracked; then
        git -C "$dir" init -q && git -C "$dir" add -A || return 1
    fi
    echo "$dir"
}

# A program laid out and clean as the project's own configurations want it, and its build.
small_program() {
    printf 'int main()\n{\n    return 0;\n}\n' >"$1/src/small.cpp"
    printf 'cmake_minimum_required(VERSION 3.25)\nproject(small LANGUAGES CXX)\nadd_executable(small src/small.cpp)\n' \
        >"$1/CMakeLists.txt"
    git -C "$1" add -A
}

# expect STATUS WORDS DIR ENV... -- COMMAND...: the command, run in DIR with the environment
# given, ends with STATUS and (unless WORDS is empty) names WORDS in what it prints.
expect() {
    local status=$1 words=$2 dir=$3
    shift 3
    local env=()
    while [ "$1" != "--" ]; do
        env+=("$1")
        shift
    done
    shift
    local out actual=0
    out=$(cd "$dir" && env "${env[@]}" "$@" 2>&1) || actual=$?
    if [ "$actual" -ne "$status" ] || [[ $out != *"$words"* ]]; then
        fail "${env[*]} $* in $dir: exit status $actual (expected $status), printed [${out//$'\n'/ | }] (expected [$words])"
    fi
}

# ---- The same scripts pass and fail as they should in a small project ----------------------

small=$(project small .clang-format .clang-tidy) || { echo "FAIL: git cannot make a working tree"; exit 1; }
small_program "$small"
expect 0 "format: 1 files laid out" "$small" -- scripts/format.sh --check
expect 0 "tidy: 1 files (src)" "$small" BUILD_DIR=build -- scripts/tidy.sh
misplaced=$(project misplaced .clang-format)
printf 'int  main() { return 0; }\n' >"$misplaced/src/misplaced.cpp"
git -C "$misplaced" add -A
expect 1 "src/misplaced.cpp" "$misplaced" -- scripts/format.sh --check

# ---- Without the tool, git or python3 --------------------------------------------------------

# The project's own tree: what is missing is found before anything is looked at or built. (A
# tidy.sh that got as far as configuring would do so in this test's folder, not the tree's.)
tidy_build=BUILD_DIR=$work/tidy-build
expect 2 "clang-format not found" "$source_dir" PATH="$(path_without 'clang-format*')" -- scripts/format.sh --check
expect 2 "no-such-clang-format not found" "$source_dir" CLANG_FORMAT=no-such-clang-format -- scripts/format.sh --check
expect 2 "git not found" "$source_dir" PATH="$(path_without git)" -- scripts/format.sh --check
expect 2 "clang-tidy not found" "$source_dir" "$tidy_build" PATH="$(path_without 'clang-tidy*')" -- scripts/tidy.sh
expect 2 "no-such-clang-tidy not found" "$source_dir" "$tidy_build" CLANG_TIDY=no-such-clang-tidy -- scripts/tidy.sh
expect 2 "git not found" "$source_dir" "$tidy_build" PATH="$(path_without git)" -- scripts/tidy.sh
expect 2 "python3 not found" "$source_dir" "$tidy_build" PATH="$(path_without 'python3*')" -- scripts/tidy.sh

# ---- Without a git working tree, without the configuration, or with one that cannot be read --

untracked=$(project untracked .clang-format .clang-tidy --untracked)
small_program "$untracked" 2>/dev/null
expect 2 "is not a git working tree" "$untracked" GIT_CEILING_DIRECTORIES="$work" -- scripts/format.sh --check
expect 2 "is not a git working tree" "$untracked" GIT_CEILING_DIRECTORIES="$work" BUILD_DIR=build -- scripts/tidy.sh

unconfigured=$(project unconfigured)
small_program "$unconfigured"
expect 2 "no .clang-format" "$unconfigured" -- scripts/format.sh --check
expect 2 "no .clang-tidy" "$unconfigured" BUILD_DIR=build -- scripts/tidy.sh

unreadable=$(project unreadable)
small_program "$unreadable"
printf 'BasedOnStyle: Google\nNoSuchOption: true\n' >"$unreadable/.clang-format"
printf 'Checks: "-*,bugprone-*"\nCheckOptions: [\n' >"$unreadable/.clang-tidy"
expect 2 "cannot read .clang-format" "$unreadable" -- scripts/format.sh --check
expect 2 "cannot read .clang-tidy" "$unreadable" BUILD_DIR=build -- scripts/tidy.sh

# ---- Without a source -------------------------------------------------------------------------

# No C++ file at all; then one that is tracked but gone.
empty=$(project empty .clang-format .clang-tidy)
expect 2 "no tracked C++ file" "$empty" -- scripts/format.sh --check
expect 2 "no tracked C++ source" "$empty" BUILD_DIR=build -- scripts/tidy.sh
gone=$(project gone .clang-format .clang-tidy)
small_program "$gone"
rm "$gone/src/small.cpp"
expect 2 "no tracked C++ file" "$gone" -- scripts/format.sh --check
expect 2 "no tracked C++ source" "$gone" BUILD_DIR=build -- scripts/tidy.sh

# Sources that the build does not compile: it compiles nothing, or only a file that git does
# not track.
uncompiled=$(project uncompiled .clang-format .clang-tidy)
small_program "$uncompiled"
printf 'cmake_minimum_required(VERSION 3.25)\nproject(small LANGUAGES CXX)\n' >"$uncompiled/CMakeLists.txt"
expect 2 "none of the sources of src is compiled" "$uncompiled" BUILD_DIR=build -- scripts/tidy.sh
other=$(project other .clang-format .clang-tidy)
small_program "$other"
cp "$other/src/small.cpp" "$other/other.cpp"
sed -i 's|src/small.cpp|other.cpp|' "$other/CMakeLists.txt"
expect 2 "none of the sources of src is compiled" "$other" BUILD_DIR=build -- scripts/tidy.sh

[ $failures -eq 0 ] && echo "format.sh --check and tidy.sh fail without their tool, git, configuration or sources"
exit $((failures > 0))
