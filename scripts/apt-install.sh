#!/usr/bin/env bash
# Installs Debian packages the way every set-up of the project does (scripts/install-deps.sh,
# scripts/in-debian.sh): apt-get update, then apt-get install of the packages named, without
# their recommended packages and without a question (DEBIAN_FRONTEND=noninteractive, set here,
# so that it holds also where sudo started the script and dropped the caller's environment).
#
# The installations wait for each other, whichever of apt's locks each holds:
# - the project's own take turns: each holds a lock of its own for the whole update and
#   install (flock on tweeq-apt-install.lock in apt's state folder, /var/lib/apt/);
# - any other program that holds one of apt's or dpkg's locks (apt-get update holds the lists'
#   lock, an installation dpkg's and the download folder's; unattended-upgrades, a user's
#   apt-get) is waited for: an apt-get that finds a lock taken is tried again every 2 seconds.
# It waits TWEEQ_APT_WAIT seconds at most (default 1800), then fails, naming the lock's holder.
# apt reads APT_CONFIG as usual (tests/apt_lock_test.sh gives it a private root).
#
# Usage: scripts/apt-install.sh PACKAGE...   (as root)
set -euo pipefail
[ $# -gt 0 ] || { echo "usage: $0 PACKAGE..." >&2; exit 2; }
export DEBIAN_FRONTEND=noninteractive
# apt's messages in English, as they are read below (and LANGUAGE is not looked at then).
export LC_ALL=C
wait_seconds=${TWEEQ_APT_WAIT:-1800}
deadline=$((SECONDS + wait_seconds))

eval "$(apt-config shell state Dir::State/d)"
[ -n "${state:-}" ] && [ -d "$state" ] || { echo "$0: apt has no state folder (Dir::State)" >&2; exit 1; }
exec {own_lock}>>"${state%/}/tweeq-apt-install.lock"
if ! flock -n "$own_lock"; then
  echo "Waiting for another installation of this project's set-ups to end" >&2
  flock -w "$wait_seconds" "$own_lock" ||
    { echo "$0: another installation of the project's held its lock for $wait_seconds s" >&2; exit 1; }
fi

# apt_get ARGUMENTS...: apt-get, again and again while it finds a lock of apt or dpkg held.
errors=$(mktemp)
trap 'rm -f "$errors"' EXIT
apt_get() {
  local status said=
  while :; do
    status=0
    apt-get "$@" 2>"$errors" || status=$?
    if [ "$status" -eq 0 ] || ! grep -q -E '^E: (Could not get lock|Unable to lock|Unable to acquire the dpkg frontend lock)' "$errors"; then
      cat "$errors" >&2
      return "$status"
    fi
    if [ "$SECONDS" -ge "$deadline" ]; then
      cat "$errors" >&2
      echo "$0: apt's lock was still held after $wait_seconds s" >&2
      return "$status"
    fi
    if [ -z "$said" ]; then
      # "E: Could not get lock /var/lib/apt/lists/lock. It is held by process 4119 (apt-get)"
      echo "Waiting for another installation: $(grep -m 1 '^E: Could not get lock' "$errors" | sed 's/^E: Could not get //' ||
        echo "apt's lock is held")" >&2
      said=yes
    fi
    sleep 2
  done
}

apt_get update -qq
apt_get install -y -qq --no-install-recommends "$@" >/dev/null
