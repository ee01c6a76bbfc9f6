#!/usr/bin/env bash
# A run on the parallel port's cable ended by SIGTERM in the middle of a block: the program ends
# by the signal, and only after it has released the port. The simulated recorder behind the port
# completes its recording when the port is released, so a complete recording file shows it. Runs
# in real time, about 12 seconds (the writer's pause before a program header is 10 seconds).
# Usage: parport_signal.sh KORVIN_BINARY SOURCE_DIR (exit 77: skipped)
set -u
korvin=$(realpath "${1:?korvin binary}")
source_dir=$(realpath "${2:?source directory}")
tape="$source_dir/examples/demo.tzx"
[ -x "$korvin" ] || { echo "SKIP: no korvin binary"; exit 77; }
work=$(mktemp -d "${TMPDIR:-/tmp}/korvin-parport.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
mkdir "$work/drive"

(cd "$work" && timeout 60 "$korvin" --headless --fast --tape-in "$tape" --drive "D=$work/drive" \
    --keys - <<<'Enter F3 Enter Esc@end Enter F2 "D:\DEMO.BLK" Enter Esc y')
[ -s "$work/drive/DEMO.BLK" ] || { echo "FAIL: no block file to write"; exit 1; }

(cd "$work" && exec "$korvin" --headless --parport-sim-out "$work/out.csw" --drive "D=$work/drive" \
    --keys - <<<'Enter F1 i "D:\DEMO.BLK" Enter a + F4 Enter' >"$work/run.log" 2>&1) &
run=$!
sleep 12.5 # the pause, then into the header's pilot tone
kill -TERM "$run"
wait "$run"
status=$?
[ "$status" = 143 ] || { echo "FAIL: ended with status $status, not by SIGTERM (143)"; cat "$work/run.log"; exit 1; }
head -c 22 "$work/out.csw" | grep -q "Compressed Square Wave" ||
    { echo "FAIL: no recording was completed"; exit 1; }
# The recording's pulse count (header bytes 29-32) covers a good part of the pilot tone.
pulses=$(od -An -tu4 -j29 -N4 "$work/out.csw" | tr -d ' ')
[ "${pulses:-0}" -gt 1000 ] || { echo "FAIL: the recording holds $pulses pulses"; exit 1; }
echo "PASS: ended by SIGTERM with the port released and its recording complete ($pulses pulses)"
