#!/usr/bin/env bash
# The set-ups' installation (scripts/apt-install.sh) waits for whoever holds one of apt's or
# dpkg's locks, and then installs: in a private apt root (APT_CONFIG: its own sources, lists,
# cache and dpkg database; a local archive of one small package), another process holds a lock
# for 3 seconds while the installation starts, once for each lock. The installation must not end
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
holder=
trap '[ -n "$holder" ] && kill "$holder" 2>/dev/null; rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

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

# hold KIND FILE SECONDS: holds the lock on FILE (fcntl, as apt and dpkg take theirs; or flock,
# as the project's set-ups take their own) for SECONDS in the background, from the moment
# $work/taken appears until $work/released does.
hold() {
    rm -f "$work/taken" "$work/released"
    python3 - "$1" "$2" "$3" "$work" <<'PY' &
import fcntl, os, sys, time
kind, path, seconds, work = sys.argv[1], sys.argv[2], float(sys.argv[3]), sys.argv[4]
fd = os.open(path, os.O_RDWR | os.O_CREAT, 0o640)
(fcntl.lockf if kind == "fcntl" else fcntl.flock)(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
open(f"{work}/taken", "w").close()
time.sleep(seconds)
open(f"{work}/released", "w").close()
os.close(fd)
PY
    holder=$!
    local k
    for ((k = 0; k < 100; k++)); do
        [ -e "$work/taken" ] && return 0
        kill -0 "$holder" 2>/dev/null || break
        sleep 0.1
    done
    return 1
}

# One case a row: the name, how the lock is taken, and its file in the root.
cases=(
    "lists:fcntl:var/lib/apt/lists/lock"
    "dpkg-frontend:fcntl:var/lib/dpkg/lock-frontend"
    "dpkg:fcntl:var/lib/dpkg/lock"
    "archives:fcntl:var/cache/apt/archives/lock"
    "set-up:flock:var/lib/apt/tweeq-apt-install.lock"
)
for entry in "${cases[@]}"; do
    IFS=: read -r name kind file <<<"$entry"
    root=$(new_root "$name")
    if ! hold "$kind" "$root/$file" 3; then
        fail "$name: the lock on $file could not be taken for the test"
        continue
    fi
    status=0
    out=$(APT_CONFIG=$root/apt.conf TWEEQ_APT_WAIT=60 "$source_dir/scripts/apt-install.sh" tweeq-lock-probe 2>&1) ||
        status=$?
    [ -e "$work/released" ] || fail "$name: the installation ended while $file was held: [${out//$'\n'/ | }]"
    wait "$holder"
    holder=
    [ "$status" -eq 0 ] || fail "$name: exit status $status: [${out//$'\n'/ | }]"
    grep -q '^Waiting for another installation' <<<"$out" || fail "$name: it did not say that it waits: [${out//$'\n'/ | }]"
    installed=$(dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${Status}' tweeq-lock-probe 2>&1)
    [ "$installed" = "install ok installed" ] && [ -f "$root/usr/share/tweeq-lock-probe/probe" ] ||
        fail "$name: the package is not installed after the wait: [$installed]"
    echo "$name lock ($file): waited, then installed"
done

# A lock that stays held fails the installation once TWEEQ_APT_WAIT has passed, naming it.
root=$(new_root held)
if hold fcntl "$root/var/lib/apt/lists/lock" 30; then
    status=0
    out=$(APT_CONFIG=$root/apt.conf TWEEQ_APT_WAIT=2 "$source_dir/scripts/apt-install.sh" tweeq-lock-probe 2>&1) ||
        status=$?
    [ "$status" -ne 0 ] && grep -q "lock was still held after 2 s" <<<"$out" && grep -q "lists/lock" <<<"$out" ||
        fail "a lock held throughout: exit status $status: [${out//$'\n'/ | }]"
    kill "$holder" 2>/dev/null
    wait "$holder" 2>/dev/null
    holder=
else
    fail "held: the lists' lock could not be taken for the test"
fi

[ $failures -eq 0 ] && echo "the installation waits for each of apt's locks and its own, then installs"
exit $((failures > 0))
