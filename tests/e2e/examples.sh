#!/usr/bin/env bash
# The batch jobs of examples/ on the demo tape, as the README gives them: each ends by its last key
# with status 0 and nothing on standard error, and does its job.
# Usage: examples.sh KORVIN_BINARY SOURCE_DIR (exit 77: skipped)
set -u

korvin=${1:?korvin binary}
source_dir=${2:?source directory}
examples="$source_dir/examples"
demo="$examples/demo.tzx"

skip() { echo "SKIP: $*"; exit 77; }
[ -x "$korvin" ] || skip "no korvin binary at $korvin"
[ -f "$demo" ] || skip "no demo tape at $demo"

work=$(mktemp -d "${TMPDIR:-/tmp}/korvin-examples.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# job NAME SCRIPT OPTIONS...: runs korvin headless and fast; expects status 0 and a quiet end.
job() {
    local name=$1 script=$2
    shift 2
    "$korvin" --headless --fast --keys "$examples/$script" "$@" 2>"$work/$name.err"
    local status=$?
    [ "$status" -eq 0 ] || fail "$name: status $status: $(cat "$work/$name.err")"
    [ -s "$work/$name.err" ] && fail "$name: said: $(cat "$work/$name.err")"
    return 0
}

# Digitise the demo tape to a TZX, and check it against the demo's own blocks.
job digitise digitise.keys --tape-in "$demo" --tape-out out.tzx
[ -s out.tzx ] || fail "digitise: no out.tzx"
job save-blocks save-blocks.keys --tape-in "$demo"
[ -s TAPE.BLK ] || fail "save-blocks: no TAPE.BLK"
job verify verify.keys --tape-in out.tzx --printer unverified.txt
[ -s unverified.txt ] && fail "verify: blocks did not verify: $(cat unverified.txt)"
# Run again, TAPE.BLK is replaced without a question left over.
job save-blocks-again save-blocks.keys --tape-in "$demo"

# A tape with a bad block in the middle: the load goes on after the parity error, and the TAP
# holds the good blocks.
printf '\003\000\377\001\376\003\000\377\001\000\003\000\377\002\375' >bad.tap
job digitise-bad digitise.keys --tape-in bad.tap --tape-out good.tap
printf '\003\000\377\001\376\003\000\377\002\375' >expected.tap
cmp -s good.tap expected.tap || fail "digitise after a parity error: $(od -An -tx1 good.tap)"
# A copy of the demo tape with a byte of its second block changed: the verify names that block
# and the two after it, which it then compared with the wrong blocks on tape.
job digitise-tap digitise.keys --tape-in "$demo" --tape-out demo.tap
printf '\125' | dd of=demo.tap bs=1 seek=33 conv=notrunc status=none
job verify-changed verify.keys --tape-in demo.tap --printer changed.txt
[ "$(grep -c '^[0-9] *: ' changed.txt 2>/dev/null)" = 3 ] || fail "verify of a changed tape: $(cat changed.txt)"
grep -q '^1  : Bytes' changed.txt 2>/dev/null || fail "verify of a changed tape: not from block 2"
# Verifying the demo's blocks against another tape fails, and says which blocks.
job verify-wrong verify.keys --tape-in bad.tap --printer wrong.txt
grep -q '^1  : Program' wrong.txt 2>/dev/null || fail "verify of another tape: no list of blocks"

# The directory of the demo tape as a text file.
job directory directory.keys --tape-in "$demo" --printer directory.txt
grep -q 'DIRECTORY OF TAPE' directory.txt 2>/dev/null || fail "directory: no heading"
[ "$(grep -c '^[0-9] *: ' directory.txt 2>/dev/null)" = 4 ] || fail "directory: not 4 blocks"

# The sound card job, here into a file: what it writes verifies against the blocks.
job to-sound-card to-sound-card.keys --tape-in "$demo" --tape-out copy.wav
job verify-copy verify.keys --tape-in copy.wav --printer copy-unverified.txt
[ -s copy-unverified.txt ] && fail "to-sound-card: blocks did not verify"

# The line-in job waits for real minutes; its script must at least read: korvin reads the script
# before it opens the tape input, so the error is the input's.
"$korvin" --headless --keys "$examples/digitise-line-in.keys" --tape-in "$work/none.wav" \
    2>line-in.err
grep -q 'tape input' line-in.err || fail "digitise-line-in: $(cat line-in.err)"

[ "$failures" -eq 0 ] && echo "PASS" || echo "$failures failure(s)"
[ "$failures" -eq 0 ]
