#!/usr/bin/env bash
# A sound device that goes away in the middle of a tape command: a private PulseAudio daemon is
# killed, or its device suspended, while one korvin writes a block to it (--tape-out audio:) and
# a second one reads from its monitor (--tape-in audio:). The writer finishes its F4 in real time
# with the output given up; the reader's input stops changing, so the block fails as a bad one,
# and Esc ends the load (at the input's end, once the server is gone; at a time on the clock
# while the device stalls). Both then quit normally. Then a missing device and a hung server are
# refused before the program starts. About 45 seconds.
# Usage: live_device_loss.sh KORVIN_BINARY SOURCE_DIR (exit 77: skipped)
. "$(dirname "$0")/lib/live_setup.sh" loss "$@"

mkdir "$work/drive"
(cd "$work" && timeout 60 "$korvin" --headless --fast --tape-in "$tape" --drive "D=$work/drive" \
    --screen-dump prepare.txt --keys - <<<'Enter F3 Enter Esc@end Enter F2 "D:\DEMO.BLK" Enter Esc y')
[ -s "$work/drive/DEMO.BLK" ] || { cat "$work/prepare.txt"; echo "FAIL: no block file to write"; exit 1; }

# One round: the reader loads until its Esc (at the input's end, or at 15 s on its clock); the writer
# writes the first block only (its program header: 10 s of pause, 5 s of pilot tone). 12.5 s in,
# in the pilot tone, the device goes: round_action is run.
round() {
    local name=$1 action=$2 esc=$3
    start_pulse_server "$work/pulse-$name" || skip "no PulseAudio server can start here: $pulse_error"
    (cd "$work" && timeout -s KILL 60 "$korvin" --headless --tape-in audio:korvin_test.monitor \
        --screen-dump "$name-read.txt" --keys - <<<"Enter F3 Enter $esc Enter Esc y" \
        >"$name-read.log" 2>&1
     echo $? >"$name-read.status") &
    local reader=$!
    (cd "$work" && timeout -s KILL 60 "$korvin" --headless --tape-out audio:korvin_test \
        --drive "D=$work/drive" --screen-dump "$name-write.txt" \
        --keys - <<<'Enter F1 i "D:\DEMO.BLK" Enter a - Enter F4 Enter Esc y' >"$name-write.log" 2>&1
     echo $? >"$name-write.status") &
    local writer=$!
    sleep 12.5
    $action
    wait "$reader" "$writer"
    stop_pulse_server
    local who status
    for who in read write; do
        status=$(cat "$work/$name-$who.status")
        if [ "$status" != 0 ]; then
            fail "$name: the ${who}er ended with status $status"
            cat "$work/$name-$who.log" "$work/$name-$who.txt"
        elif grep -qiE "internal error|runtime error|AddressSanitizer" "$work/$name-$who.log"; then
            fail "$name: the ${who}er reported an error"
            cat "$work/$name-$who.log"
        fi
    done
}

# The server killed: its streams fail.
kill_server() {
    kill -KILL "$pulse_pid"
    wait "$pulse_pid" 2>/dev/null
    pulse_pid=
}
# The device suspended: its streams stall (nothing captured, nothing played) but do not fail.
suspend_device() { pactl suspend-sink korvin_test 1; }

round killed kill_server Esc@end
round suspended suspend_device Esc@15

# Before the program starts: a device that does not exist, and a server that does not answer
# (stopped), are each refused in one line with status 2, the hung server within seconds.
start_pulse_server "$work/pulse-refused" || skip "no PulseAudio server can start here: $pulse_error"
refused() {
    local want=$1
    shift
    local out status
    out=$(timeout -s KILL 20 "$korvin" --headless "$@" --keys - <<<'Esc y' 2>&1)
    status=$?
    [ "$status" = 2 ] || fail "$* ended with status $status, not 2"
    grep -q "$want" <<<"$out" || fail "$*: '$out' does not say '$want'"
}
refused "tape input audio:nosuch: no such sound device 'nosuch'" --tape-in audio:nosuch
refused "speaker: no such sound device 'nosuch'" --speaker nosuch
kill -STOP "$pulse_pid"
refused "tape output audio: the sound server did not answer within 5 seconds" --tape-out audio:
kill -CONT "$pulse_pid"
stop_pulse_server
[ "$failures" -eq 0 ] || exit 1
echo "PASS: writer and reader went on and ended normally when their device went"
