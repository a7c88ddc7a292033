#!/usr/bin/env bash
# Installs what building and testing tweeq needs, on Debian or Ubuntu, when it is missing.
set -euo pipefail

packages=(cmake ninja-build g++ pkg-config libopenal-dev)
if [ "${1:-}" = "--test" ]; then
  # llvm: llvm-symbolizer, which puts file and line into the sanitizers' reports.
  # The sound servers that the server tests start: PulseAudio with parec and pactl, PipeWire
  # with its pulse server and WirePlumber, and ALSA's pulse plugin for OpenAL Soft's alsa backend.
  packages+=(clang libclang-rt-dev llvm libbenchmark-dev groff-base man-db sox valgrind
             pulseaudio pulseaudio-utils pipewire pipewire-pulse wireplumber libasound2-plugins)
fi

# Without --test only what the tool needs. With it also the test programs' GoogleTest, lintian
# for the package, hardening-check (devscripts) for the installed tool, zsh and fish for their
# completions.
[ "${1:-}" != "--test" ] || packages+=(libgtest-dev lintian devscripts zsh fish)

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
