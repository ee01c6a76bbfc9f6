#!/usr/bin/env bash
# End to end through a real sound server: a private PulseAudio daemon with a null sink. One korvin
# writes the demo tape's blocks with F4 to the sink (--tape-out audio:), a second one, started at
# the same time, captures the sink's monitor (--tape-in audio:) and verifies them with F6. Both run
# in real time, as with a cassette recorder on the sound card; the verifier keeps what it hears
# (--capture), and a third korvin loads the blocks again from that recording. About 25 seconds.
# Usage: live_loopback.sh KORVIN_BINARY SOURCE_DIR (exit 77: skipped)
. "$(dirname "$0")/lib/live_setup.sh" live "$@"
start_pulse_server "$work/pulse" || skip "no PulseAudio server can start here: $pulse_error"

# The blocks to write: the demo tape loaded in a fast headless run and saved to a block file.
mkdir "$work/drive"
(cd "$work" && timeout 60 "$korvin" --headless --fast --tape-in "$tape" --drive "D=$work/drive" \
    --screen-dump prepare.txt --keys - <<<'Enter F3 Enter Esc@end Enter F2 "D:\DEMO.BLK" Enter Esc y')
[ -s "$work/drive/DEMO.BLK" ] || { cat "$work/prepare.txt"; echo "FAIL: no block file to write"; exit 1; }

# The verifier first (its capture must be running when the writer starts), the writer at once
# after. A verify that never completes is ended by the time-out, which still writes the dump.
(cd "$work" && timeout -s TERM 75 "$korvin" --headless --tape-in audio:korvin_test.monitor \
    --capture capture.flac --drive "D=$work/drive" --screen-dump verify.txt \
    --keys - <<<'Enter F1 i "D:\DEMO.BLK" Enter a F6 Enter F7' >verify.log 2>&1
 echo $? >verify.status) &
verifier=$!
(cd "$work" && timeout -s TERM 75 "$korvin" --headless --tape-out audio:korvin_test \
    --drive "D=$work/drive" --screen-dump write.txt \
    --keys - <<<'Enter F1 i "D:\DEMO.BLK" Enter a + F4 Enter Esc y' >write.log 2>&1
 echo $? >write.status)
wait "$verifier"

write_status=$(cat "$work/write.status")
verify_status=$(cat "$work/verify.status")
[ "$write_status" = 0 ] || { fail "the writer ended with status $write_status"; cat "$work/write.log" "$work/write.txt"; }
[ "$verify_status" = 3 ] || fail "the verifier ended with status $verify_status (3: its script ended at F7)"
grep -q "Nambe file     : 4" "$work/verify.txt" || fail "the verifier did not load the 4 blocks"
grep -q "Selected files : 0" "$work/verify.txt" || fail "the verifier did not verify every block"
# The capture read again, every way, as fast as the file goes.
(cd "$work" && timeout 60 "$korvin" --headless --fast --tape-in capture.flac --screen-dump again.txt \
    --keys - <<<'Enter F3 Enter Esc@end Enter F7' >again.log 2>&1)
grep -q "Nambe file     : 4" "$work/again.txt" || fail "the capture did not give the 4 blocks again"
if [ "$failures" -ne 0 ]; then
    cat "$work/verify.log" "$work/verify.txt" "$work/again.log" "$work/again.txt"
    exit 1
fi
echo "PASS: the blocks written to the sound card verified from its capture, and again from the capture's file"
