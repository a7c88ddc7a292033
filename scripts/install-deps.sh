#!/usr/bin/env bash
# Installs what building, testing or measuring tweeq needs, on Debian or Ubuntu, when it is
# missing (through scripts/apt-install.sh, which waits for any other installation).
#
# Usage: scripts/install-deps.sh [--test | --bench]
#   (none)   what the tool, its package and its manual page need: CMake, Ninja, g++, pkg-config,
#            and OpenAL Soft's and libpulse's headers for the build; dpkg-dev, whose dpkg-shlibdeps names the
#            package's dependencies with their versions, and file, with which cpack finds the
#            programs to ask it about; and man-db for "man tweeq".
#   --test   also what scripts/test.sh and scripts/coverage.sh use: GoogleTest for the test
#            programs; clang and its sanitizer runtime, and llvm for the llvm-symbolizer that
#            puts file and line into the sanitizers' reports (and llvm-profdata, llvm-cov);
#            Google Benchmark; groff for the manual page; sox; valgrind; lintian for the package
#            and hardening-check (devscripts) for the installed tool; zsh and fish for their
#            completions; clang-format for the layout check and clang-tidy for the static
#            analysis, git for the files they check (the tracked ones) and python3 for the compile
#            database that tidy.sh reads; and the sound servers that the server tests start:
#            PulseAudio with parec and pactl, PipeWire with its pulse server and WirePlumber, and
#            ALSA's pulse plugin for OpenAL Soft's alsa backend.
#   --bench  what --test installs, and what the benchmarks of bench/ use besides: sox's output to
#            PulseAudio and ALSA (libsox-fmt-pulse, libsox-fmt-alsa, for the `play` of
#            server_bench.sh and first_sound_bench.sh), PipeWire's headers for
#            first_sound_bench.sh's recorders (libpulse's are the tool's own), hyperfine and GNU time (wav_bench.sh).
set -euo pipefail

packages=(cmake ninja-build g++ pkg-config libopenal-dev libpulse-dev dpkg-dev file man-db)
test_packages=(libgtest-dev clang libclang-rt-dev llvm libbenchmark-dev groff-base sox valgrind
               lintian devscripts zsh fish clang-format clang-tidy git python3
               pulseaudio pulseaudio-utils pipewire pipewire-pulse wireplumber libasound2-plugins)
bench_packages=(libsox-fmt-pulse libsox-fmt-alsa libpipewire-0.3-dev hyperfine time)
case "${1:-}" in
  "") ;;
  --test) packages+=("${test_packages[@]}") ;;
  --bench) packages+=("${test_packages[@]}" "${bench_packages[@]}") ;;
  *) echo "usage: $0 [--test | --bench]" >&2; exit 2 ;;
esac

if ! command -v dpkg-query >/dev/null; then
  echo "Not a Debian or Ubuntu system: make sure these (or their equivalents) are installed: ${packages[*]}" >&2
  exit 0
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
echo "Installing: ${missing[*]}"
"${sudo[@]}" "$(cd "$(dirname "$0")" && pwd)/apt-install.sh" "${missing[@]}"
