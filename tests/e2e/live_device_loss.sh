#!/usr/bin/env bash
# A sound server that goes away in the middle of a tape command: a private PulseAudio daemon is
# killed while one korvin writes a block to it (--tape-out audio:) and a second one reads from
# its monitor (--tape-in audio:). The writer finishes its F4 in real time with the output gone;
# the reader's input stops changing, so the block fails as a bad one, the input counts as ended
# and Esc ends the load. Both then quit normally. About 20 seconds.
# Usage: live_device_loss.sh KORVIN_BINARY SOURCE_DIR (exit 77: skipped)
set -u

korvin=$(realpath "${1:?korvin binary}")
source_dir=$(realpath "${2:?source directory}")
tape="$source_dir/examples/demo.tzx"
export LANG=C.UTF-8 LC_ALL=C.UTF-8

skip() { echo "SKIP: $*"; exit 77; }
[ -x "$korvin" ] || skip "no korvin binary at $korvin"
[ -f "$tape" ] || skip "no demo tape at $tape"

work=$(mktemp -d "${TMPDIR:-/tmp}/korvin-loss.XXXXXX") || exit 1
. "$source_dir/tests/e2e/lib/pulse_server.sh"
trap 'stop_pulse_server; rm -rf "$work"' EXIT
start_pulse_server "$work/pulse" || skip "no PulseAudio server can start here: $pulse_error"

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

mkdir "$work/drive"
(cd "$work" && timeout 60 "$korvin" --headless --fast --tape-in "$tape" --drive "D=$work/drive" \
    --screen-dump prepare.txt --keys - <<<'Enter F3 Enter Esc@end Enter F2 "D:\DEMO.BLK" Enter Esc y')
[ -s "$work/drive/DEMO.BLK" ] || { cat "$work/prepare.txt"; echo "FAIL: no block file to write"; exit 1; }

# The reader loads until its input has ended; the writer writes the first block only (its
# program header: 10 s of pause, 5 s of pilot tone).
(cd "$work" && timeout -s TERM 60 "$korvin" --headless --tape-in audio:korvin_test.monitor \
    --screen-dump read.txt --keys - <<<'Enter F3 Enter Esc@end Enter Esc y' >read.log 2>&1
 echo $? >read.status) &
reader=$!
(cd "$work" && timeout -s TERM 60 "$korvin" --headless --tape-out audio:korvin_test \
    --drive "D=$work/drive" --screen-dump write.txt \
    --keys - <<<'Enter F1 i "D:\DEMO.BLK" Enter a - Enter F4 Enter Esc y' >write.log 2>&1
 echo $? >write.status) &
writer=$!
sleep 12.5 # in the first block's pilot tone
kill -KILL "$pulse_pid"
wait "$pulse_pid" 2>/dev/null
pulse_pid=
wait "$reader" "$writer"

for who in read write; do
    status=$(cat "$work/$who.status")
    if [ "$status" != 0 ]; then
        fail "the ${who}r ended with status $status"
        cat "$work/$who.log" "$work/$who.txt"
    elif grep -qiE "internal error|runtime error|AddressSanitizer" "$work/$who.log"; then
        fail "the ${who}r reported an error"
        cat "$work/$who.log"
    fi
done
[ "$failures" -eq 0 ] || exit 1
echo "PASS: both went on and ended normally without their sound server"
