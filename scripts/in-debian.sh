#!/usr/bin/env bash
# Runs the project's set-up and tests in a minimal root of another Debian release, as a new user
# of that release would: by default the README's two commands, scripts/run.sh and then
# scripts/test.sh, in a copy of this working tree.
#
# Usage: scripts/in-debian.sh RELEASE [COMMAND ...]
#   RELEASE  a Debian code name, such as trixie (Debian 13)
#   COMMAND  what to run in the copy instead, with its arguments
#
# The root is made once with mmdebstrap (minbase) from the archive that this machine's own apt
# sources name, and kept in $TWEEQ_ROOTS/debian-RELEASE (default /var/cache/tweeq): a second run
# does not fetch it again, and the packages that the set-up installs there stay installed. One
# run at a time makes it (another waits, then uses it); one that is interrupted leaves none. The
# copy of the working tree (tracked and untracked files, .git included, no build folders) is
# made anew each run in the root's /work/NAME, NAME the folder's own name and a hash of its
# path, so that several working trees can use one root at once; its build folders are kept for
# the next run. A linked working tree (git worktree), whose .git names a repository outside the
# root, gets a repository of its own there, with its branch and index.
# The root (on itself, so that its / is a mount point), /proc, /sys, /dev and a fresh /tmp are
# mounted for the run in a mount namespace of its own, so that they are gone when it ends,
# however it ends; they are also unmounted on the way out.
# CI and TWEEQ_FUZZ_SECONDS are passed in. Needs root, or sudo.
set -euo pipefail
cd "$(dirname "$0")/.."
self=$PWD/scripts/in-debian.sh

usage() {
  echo "usage: $0 RELEASE [COMMAND ...]" >&2
  exit 2
}

# ---- Inside the mount namespace: mount, run, unmount ----------------------------------------

if [ "${1:-}" = "--inside" ]; then
  root=$2
  shift 2
  # $1 is the copy's folder in the root
  mounted=()
  unmount_all() {
    local k
    for ((k = ${#mounted[@]} - 1; k >= 0; k--)); do
      umount -R "${mounted[k]}" 2>/dev/null || umount -l "${mounted[k]}" 2>/dev/null || true
    done
    mounted=()
  }
  trap unmount_all EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  trap 'exit 129' HUP
  # The root a mount point of its own, as / is on a system: a private mount namespace that a
  # test makes there (unshare --mount) changes the propagation of /, which must be one.
  mount --bind "$root" "$root" && mounted+=("$root")
  mount -t proc proc "$root/proc" && mounted+=("$root/proc")
  mount --rbind /sys "$root/sys" && mounted+=("$root/sys")
  mount --rbind /dev "$root/dev" && mounted+=("$root/dev")
  mount -t tmpfs -o mode=1777 tmpfs "$root/tmp" && mounted+=("$root/tmp")
  cp -L /etc/resolv.conf "$root/etc/resolv.conf"
  env=(PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8
       TERM="${TERM:-dumb}" CI="${CI:-}")
  [ -n "${TWEEQ_FUZZ_SECONDS:-}" ] && env+=(TWEEQ_FUZZ_SECONDS="$TWEEQ_FUZZ_SECONDS")
  status=0
  copy=$1
  shift
  chroot "$root" /usr/bin/env -i "${env[@]}" /bin/bash -c 'cd "$0" && "$@"' "$copy" "$@" || status=$?
  exit "$status"
fi

# ---- Outside: the root, the copy, the namespace ---------------------------------------------

[ $# -ge 1 ] || usage
release=$1
shift
[[ "$release" =~ ^[a-z]+$ ]] || usage
command=("$@")
[ ${#command[@]} -gt 0 ] || command=(bash -c 'scripts/run.sh && scripts/test.sh')

as_root=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "$0: needs root, or sudo" >&2; exit 1; }
  as_root=(sudo --preserve-env=CI,TWEEQ_FUZZ_SECONDS,TWEEQ_ROOTS)
fi

# This machine's Debian archives, as its apt sources name them (deb822 .sources files and
# one-line .list files): for every source of this machine's own release (its suite is the
# release's code name, or the code name and a suffix such as -updates or -security), the same
# source for `release`, one "deb URI SUITE COMPONENTS" line each.
host_release=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
[ -n "$host_release" ] || { echo "$0: this machine's release has no code name (/etc/os-release)" >&2; exit 1; }
sources() {
  local f
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk -v host="$host_release" -v release="$release" -v deb822="$([[ $f == *.sources ]] && echo 1)" '
      function emit(uri, suite, components) {
        if (suite == host || index(suite, host "-") == 1) {
          print "deb " uri " " release substr(suite, length(host) + 1) " " components
        }
      }
      # A deb822 paragraph: every URI with every suite.
      function paragraph(   n, m, k, j, uris, suites) {
        if (types ~ /(^| )deb( |$)/ && enabled != "no") {
          n = split(uri_list, uris, " ")
          m = split(suite_list, suites, " ")
          for (k = 1; k <= n; k++) for (j = 1; j <= m; j++) emit(uris[k], suites[j], component_list)
        }
        types = uri_list = suite_list = component_list = enabled = ""
      }
      deb822 && /^[ \t]*$/ { paragraph(); next }
      /^[ \t]*#/ { next }
      deb822 {
        field = tolower($1)
        sub(/:$/, "", field)
        value = $0
        sub(/^[^:]*:[ \t]*/, "", value)
        if (field == "types") types = value
        else if (field == "uris") uri_list = value
        else if (field == "suites") suite_list = value
        else if (field == "components") component_list = value
        else if (field == "enabled") enabled = tolower(value)
        next
      }
      # A one-line entry: deb [options] URI SUITE COMPONENT...
      $1 == "deb" {
        line = $0
        sub(/\[[^]]*\]/, "", line)
        n = split(line, w, " ")
        if (n < 4) next
        components = w[4]
        for (k = 5; k <= n; k++) components = components " " w[k]
        emit(w[2], w[3], components)
      }
      END { if (deb822) paragraph() }
    ' "$f"
  done
}
mapfile -t mirrors < <(sources | awk '!seen[$0]++')
if [ ${#mirrors[@]} -eq 0 ]; then
  echo "$0: no Debian archive for $host_release in this machine's apt sources" >&2
  exit 1
fi

roots=${TWEEQ_ROOTS:-/var/cache/tweeq}
root=$roots/debian-$release
"${as_root[@]}" mkdir -p "$roots"
# One run at a time makes a root: a second one waits for it, and then finds it made.
"${as_root[@]}" touch "$roots/.debian-$release.lock"
exec {lock}<"$roots/.debian-$release.lock"
flock "$lock"
if [ ! -d "$root" ]; then
  # mmdebstrap, and the newest keys of the Debian archive that this machine's release has (the
  # keys of a later release come with its point releases).
  echo "Installing: mmdebstrap debian-archive-keyring"
  "${as_root[@]}" "$PWD/scripts/apt-install.sh" mmdebstrap util-linux debian-archive-keyring
  echo "Making a minimal Debian $release root in $root from:"
  printf '  %s\n' "${mirrors[@]}"
  "${as_root[@]}" rm -rf "$root.new"
  # Made beside its place and moved there when whole, so that an interrupted run leaves none.
  "${as_root[@]}" mmdebstrap --quiet --variant=minbase --include=ca-certificates "$release" "$root.new" \
    "${mirrors[@]}"
  "${as_root[@]}" mv "$root.new" "$root"
fi
exec {lock}<&-

# The working tree as it is, without its build folders and the examples' output; the copy's own
# build folders stay from the run before.
copy=/work/$(basename "$PWD")-$(printf '%s' "$PWD" | cksum | cut -d' ' -f1)
echo "Copying the working tree into $root$copy"
"${as_root[@]}" mkdir -p "$root$copy"
"${as_root[@]}" find "$root$copy" -mindepth 1 -maxdepth 1 ! -name 'build*' -exec rm -rf {} +
# Owned by root, who runs the tests there (git refuses a repository owned by another user).
into_copy() { "${as_root[@]}" tar -C "$root$copy" --no-same-owner -xf -; }
if [ -f .git ]; then
  # A linked working tree (git worktree): its .git is a file that names the repository
  # elsewhere on this machine. The copy gets a repository of its own instead, with this tree's
  # branch (or commit) and index, so that git there sees the files tracked and changed here.
  repo=$(mktemp -d)
  trap 'rm -rf "$repo"' EXIT
  git clone -q --bare --no-local . "$repo/.git"
  git --git-dir="$repo/.git" config core.bare false
  if branch=$(git symbolic-ref -q HEAD); then
    git --git-dir="$repo/.git" symbolic-ref HEAD "$branch"
  else
    git --git-dir="$repo/.git" update-ref --no-deref HEAD "$(git rev-parse HEAD)"
  fi
  cp "$(git rev-parse --git-path index)" "$repo/.git/index"
  tar -C . --exclude='./build*' --exclude=./out --exclude=./.git -cf - . | into_copy
  tar -C "$repo" -cf - .git | into_copy
  rm -rf "$repo"
  trap - EXIT
else
  tar -C . --exclude='./build*' --exclude=./out -cf - . | into_copy
fi

exec "${as_root[@]}" unshare --mount --propagation private "$self" --inside "$root" "$copy" "${command[@]}"
