#!/usr/bin/env bash
# Installs what building and testing tweeq needs, on Debian or Ubuntu, when it is missing.
set -euo pipefail

packages=(cmake ninja-build g++ pkg-config libopenal-dev)
if [ "${1:-}" = "--test" ]; then
  # Without --test only what the tool needs. With it also: GoogleTest for the test programs;
  # clang and its sanitizer runtime, and llvm for the llvm-symbolizer that puts file and line
  # into the sanitizers' reports (and llvm-profdata, llvm-cov for scripts/coverage.sh); Google
  # Benchmark; groff and man for the manual page; sox; valgrind; lintian for the package and
  # hardening-check (devscripts) for the installed tool; zsh and fish for their completions;
  # clang-format for the layout check and clang-tidy (with run-clang-tidy) for the static
  # analysis, git for the files they check (the tracked ones) and python3 for the compile
  # database that tidy.sh reads; and the sound servers that the server tests start: PulseAudio with parec and
  # pactl, PipeWire with its pulse server and WirePlumber, and ALSA's pulse plugin for OpenAL
  # Soft's alsa backend.
  packages+=(libgtest-dev clang libclang-rt-dev llvm libbenchmark-dev groff-base man-db sox valgrind
             lintian devscripts zsh fish clang-format clang-tidy git python3
             pulseaudio pulseaudio-utils pipewire pipewire-pulse wireplumber libasound2-plugins)
fi

if ! command -v dpkg-query >/dev/null; then
  echo "Not a Debian or Ubuntu system: make sure these (or their equivalents) are installed: ${packages[*]}" >&2
  exit 0
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "Installing: ${missing[*]}"
# Another installation that holds apt's lock (a second set-up at the same time) is waited for.
wait_for_lock=(-o DPkg::Lock::Timeout=600)
$sudo apt-get "${wait_for_lock[@]}" update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get "${wait_for_lock[@]}" install -y -qq --no-install-recommends \
  "${missing[@]}" >/dev/null
