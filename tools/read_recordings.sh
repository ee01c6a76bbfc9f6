#!/usr/bin/env bash
# Reads every real recording in ../shared/recordings (beside the checkout) with each reading alone
# and with every reading block by block (korvin's default, "chosen"), and prints, per file, the
# blocks expected and the blocks read byte for byte.
#
#   tools/read_recordings.sh [BUILD_DIR]
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
folder=../shared/recordings
if [ ! -d "$folder" ]; then
  echo "no recordings folder ($folder): nothing to read"
  exit 0
fi
for wav in "$folder"/*.wav; do
  name=$(basename "$wav" .wav)
  expected="$folder/expected/$name.tap"
  # The float and high-rate forms hold the same blocks as spectrumFileOne.
  [ -f "$expected" ] || expected="$folder/expected/spectrumFileOne.tap"
  for reading in level slope band chosen; do
    flag=()
    [ "$reading" = chosen ] || flag=(--reading "$reading")
    printf '%-40s %-6s %s\n' "$name" "$reading" \
      "$("$build/tools/read_tape" "${flag[@]}" "$wav" "$expected" | tail -n 1)"
  done
done
exit 0
