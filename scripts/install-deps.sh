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
  # analysis; and the sound servers that the server tests start: PulseAudio with parec and
  # pactl, PipeWire with its pulse server and WirePlumber, and ALSA's pulse plugin for OpenAL
  # Soft's alsa backend.
  packages+=(libgtest-dev clang libclang-rt-dev llvm libbenchmark-dev groff-base man-db sox valgrind
             lintian devscripts zsh fish clang-format clang-tidy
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
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
