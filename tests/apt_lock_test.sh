#!/usr/bin/env bash
# The set-ups' installation (scripts/apt-install.sh) waits for whoever holds one of apt's or
# dpkg's locks, and then installs: in a private apt root (APT_CONFIG: its own sources, lists,
# cache and dpkg database; a local archive of one small package), another process holds a lock
# for 3 seconds while the installation starts, once for each lock (side by side). The installation must not end
# before the lock is let go, must say that it waits, and must then install the package.
# The cases: the lists' lock (as apt-get update holds it), dpkg's frontend lock and dpkg's own
# (as an installation holds them), the download folder's, and the project's own lock (another of
# its set-ups).
# Usage: apt_lock_test.sh <source dir>
set -uo pipefail
source_dir=$(realpath "$1")
for tool in apt-get apt-config dpkg dpkg-deb dpkg-scanpackages flock python3; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed (scripts/install-deps.sh --test installs it)"; exit 1; }
done

work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null; wait; rm -rf "$work"' EXIT

# The archive: one package of one file.
archive=$work/archive
mkdir -p "$work/probe/DEBIAN" "$work/probe/usr/share/tweeq-lock-probe" "$archive"
printf 'Package: tweeq-lock-probe\nVersion: 1.0\nArchitecture: all\nMaintainer: nobody <nobody@invalid>\nDescription: probe\n' \
    >"$work/probe/DEBIAN/control"
echo probe >"$work/probe/usr/share/tweeq-lock-probe/probe"
dpkg-deb --root-owner-group --build "$work/probe" "$archive/tweeq-lock-probe_1.0_all.deb" >/dev/null ||
    { echo "FAIL: dpkg-deb --build"; exit 1; }
(cd "$archive" && dpkg-scanpackages . >Packages 2>/dev/null) || { echo "FAIL: dpkg-scanpackages"; exit 1; }

# new_root NAME: a private apt root with the archive as its one source, and its APT_CONFIG. The
# machine's own apt.conf.d is read before APT_CONFIG: its hooks are cleared here, as they would
# act on the machine.
new_root() {
    local root=$work/$1
    mkdir -p "$root/etc/apt/sources.list.d" "$root/etc/apt/preferences.d" "$root/etc/apt/apt.conf.d" \
        "$root/var/lib/apt/lists/partial" "$root/var/cache/apt/archives/partial" \
        "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/info" "$root/var/log/apt"
    : >"$root/var/lib/dpkg/status"
    echo "deb [trusted=yes] file:$archive ./" >"$root/etc/apt/sources.list"
    cat >"$root/apt.conf" <<END
Dir "$root/";
Dir::State::status "$root/var/lib/dpkg/status";
Dir::Etc::parts "$root/etc/apt/apt.conf.d";
Dir::Log "$root/var/log/apt";
APT::Sandbox::User "$(id -un)";
DPkg::Options { "--root=$root"; "--admindir=$root/var/lib/dpkg"; "--log=$root/var/log/dpkg.log";
                "--force-not-root"; "--force-bad-path"; };
#clear DPkg::Pre-Invoke;
#clear DPkg::Post-Invoke;
#clear DPkg::Pre-Install-Pkgs;
#clear APT::Update::Pre-Invoke;
#clear APT::Update::Post-Invoke;
#clear APT::Update::Post-Invoke-Success;
END
    echo "$root"
}

# hold KIND FILE SECONDS MARKS: holds the lock on FILE (fcntl, as apt and dpkg take theirs; or
# flock, as the project's set-ups take their own) for SECONDS, in the background; MARKS.taken
# appears once it is held, MARKS.released just before it is let go. Its process id in $holder.
hold() {
    python3 - "$@" <<'PY' &
import fcntl, os, sys, time
kind, path, seconds, marks = sys.argv[1], sys.argv[2], float(sys.argv[3]), sys.argv[4]
fd = os.open(path, os.O_RDWR | os.O_CREAT, 0o640)
(fcntl.lockf if kind == "fcntl" else fcntl.flock)(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
open(f"{marks}.taken", "w").close()
time.sleep(seconds)
open(f"{marks}.released", "w").close()
os.close(fd)
PY
    holder=$!
    local k
    for ((k = 0; k < 100; k++)); do
        [ -e "$4.taken" ] && return 0
        kill -0 "$holder" 2>/dev/null || break
        sleep 0.1
    done
    return 1
}

# waits NAME KIND FILE: the lock on FILE held for 3 s while the package is installed into a root
# of its own; what went wrong, if anything, on standard output.
waits() {
    local name=$1 kind=$2 file=$3 root out status=0 installed
    root=$(new_root "$name")
    hold "$kind" "$root/$file" 3 "$root/lock" || { echo "FAIL: $name: the lock on $file could not be taken for the test"; return; }
    out=$(APT_CONFIG=$root/apt.conf TWEEQ_APT_WAIT=60 "$source_dir/scripts/apt-install.sh" tweeq-lock-probe 2>&1) ||
        status=$?
    [ -e "$root/lock.released" ] || echo "FAIL: $name: the installation ended while $file was held: [${out//$'\n'/ | }]"
    wait "$holder"
    [ "$status" -eq 0 ] || echo "FAIL: $name: exit status $status: [${out//$'\n'/ | }]"
    grep -q '^Waiting for another installation' <<<"$out" || echo "FAIL: $name: it did not say that it waits: [${out//$'\n'/ | }]"
    installed=$(dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${Status}' tweeq-lock-probe 2>&1)
    [ "$installed" = "install ok installed" ] && [ -f "$root/usr/share/tweeq-lock-probe/probe" ] ||
        echo "FAIL: $name: the package is not installed after the wait: [$installed]"
    echo "$name lock ($file): the installation waited, then installed"
}

# outlasts: a lock that stays held fails the installation once TWEEQ_APT_WAIT has passed, and
# the failure names the lock.
outlasts() {
    local root out status=0
    root=$(new_root held)
    hold fcntl "$root/var/lib/apt/lists/lock" 30 "$root/lock" || { echo "FAIL: held: the lists' lock could not be taken for the test"; return; }
    out=$(APT_CONFIG=$root/apt.conf TWEEQ_APT_WAIT=2 "$source_dir/scripts/apt-install.sh" tweeq-lock-probe 2>&1) ||
        status=$?
    kill "$holder" 2>/dev/null
    wait "$holder" 2>/dev/null
    [ "$status" -ne 0 ] && grep -q "lock was still held after 2 s" <<<"$out" && grep -q "lists/lock" <<<"$out" ||
        echo "FAIL: a lock held throughout: exit status $status: [${out//$'\n'/ | }]"
    echo "a lock held throughout: the installation ends after TWEEQ_APT_WAIT"
}

# One case a row: the name, how the lock is taken, and its file in the root. The cases run side
# by side, each in a root of its own.
cases=(
    "lists:fcntl:var/lib/apt/lists/lock"
    "dpkg-frontend:fcntl:var/lib/dpkg/lock-frontend"
    "dpkg:fcntl:var/lib/dpkg/lock"
    "archives:fcntl:var/cache/apt/archives/lock"
    "set-up:flock:var/lib/apt/tweeq-apt-install.lock"
)
runs=()
for entry in "${cases[@]}"; do
    IFS=: read -r name kind file <<<"$entry"
    waits "$name" "$kind" "$file" >"$work/$name.result" 2>&1 &
    runs+=($!)
done
outlasts >"$work/held.result" 2>&1 &
runs+=($!)
wait "${runs[@]}"
# Each case's lines, its last one only where nothing failed in it.
for result in "$work"/*.result; do
    if grep -q '^FAIL: ' "$result"; then grep '^FAIL: ' "$result"; else tail -n 1 "$result"; fi
done
failures=$(cat "$work"/*.result | grep -c '^FAIL: ')

[ "$failures" -eq 0 ] && echo "the installation waits for each of apt's locks and its own, then installs"
exit $((failures > 0))
