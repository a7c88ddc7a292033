# shellcheck shell=bash
# Sourced by scripts/format.sh and scripts/tidy.sh, from the top folder of the working tree: what
# both need before they look at a file, each missing thing a failure (status 2) that names it.
#
# cannot MESSAGE...: the failure.
# clang_tool VARIABLE TOOL DOING: the clang tool to use into VARIABLE (its value where the
#   caller set it, else TOOL-14 where there is one, else TOOL), which must be there; then git,
#   a git working tree, and the tool's configuration (.TOOL) in it. DOING says what the script
#   does to the files, for the messages ("laid out", "analysed").

cannot() {
  echo "$0: $*" >&2
  exit 2
}

clang_tool() {
  local variable=$1 tool=$2 doing=$3
  if [ -z "${!variable:-}" ]; then
    printf -v "$variable" %s "$tool"
    command -v "$tool-14" >/dev/null && printf -v "$variable" %s "$tool-14"
  fi
  command -v "${!variable}" >/dev/null ||
    cannot "${!variable} not found (scripts/install-deps.sh --test installs it)"
  command -v git >/dev/null ||
    cannot "git not found: the files $doing are the ones git tracks (scripts/install-deps.sh --test installs it)"
  git rev-parse --is-inside-work-tree >/dev/null 2>&1 ||
    cannot "$PWD is not a git working tree: the files $doing are the ones git tracks"
  [ -f ".$tool" ] || cannot "no .$tool in $PWD"
}
