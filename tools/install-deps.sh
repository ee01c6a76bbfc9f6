#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, when some are missing. Arguments:
#   fuzz       also clang and its libFuzzer runtime (make fuzz)
#   --browser  also Chromium, which opens the tape report's page in its test (CI installs it;
#              without it that part of the test is skipped)
set -euo pipefail
packages=(build-essential cmake ninja-build pkg-config libgtest-dev libsndfile1-dev libspectrum-dev
          zlib1g-dev libncurses-dev libpulse-dev pulseaudio pulseaudio-utils tmux groff-base man-db
          dpkg-dev fuse-emulator-utils parallel tidy)
for arg in "$@"; do
  case "$arg" in
    fuzz) packages+=(clang libclang-rt-dev) ;;
    --browser) packages+=(chromium) ;;
    *) echo "install-deps.sh: unknown argument $arg (fuzz, --browser)" >&2; exit 2 ;;
  esac
done
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing missing packages: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
elif command -v sudo >/dev/null 2>&1; then
  sudo apt-get update -qq
  sudo DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
else
  echo "Please install these Debian packages first: ${missing[*]}" >&2
  exit 1
fi
