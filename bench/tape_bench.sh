#!/usr/bin/env bash
# The tape benchmark with fuse-utils' tape2wav beside it: installs the Debian package
# fuse-emulator-utils when tape2wav is missing (the benchmark only; CI does not run this), builds
# and runs build/bench/tape_bench.
#
#   bench/tape_bench.sh [MINUTES]
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v tape2wav >/dev/null 2>&1; then
  sudo=""
  if [ "$(id -u)" != 0 ]; then sudo="sudo"; fi
  if ! { $sudo apt-get update -qq && $sudo apt-get install -y -qq fuse-emulator-utils >/dev/null; }; then
    echo "tape_bench.sh: fuse-emulator-utils could not be installed; tape2wav is left out" >&2
  fi
fi
BUILD=${BUILD:-build}
if [ ! -f "$BUILD/build.ninja" ] && [ ! -f "$BUILD/Makefile" ]; then
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$BUILD" --target tape_bench
exec "$BUILD/bench/tape_bench" "${1:-10}"
