#!/usr/bin/env bash
# An archive of tapes, as the README digitises one: every recording of a folder to a TZX image of
# its own with GNU parallel, two jobs at a time, each image holding its recording's blocks (read
# back to a TAP and compared with the blocks expected).
# Usage: digitise_archive.sh KORVIN_BINARY SOURCE_DIR (exit 77: skipped)
set -u

korvin=$(realpath "${1:?korvin binary}")
source_dir=$(realpath "${2:?source directory}")
recordings="$source_dir/../shared/recordings"

skip() { echo "SKIP: $*"; exit 77; }
command -v parallel >/dev/null 2>&1 || skip "GNU parallel is not installed (Debian package parallel)"
[ -d "$recordings" ] || skip "no recordings folder beside the source tree"

work=$(mktemp -d "${TMPDIR:-/tmp}/korvin-archive.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
mkdir "$work/tzx"

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# The README's command, with two jobs and the folders of this check.
(cd "$recordings" &&
    parallel -j 2 --joblog "$work/tzx/jobs.log" \
        "$korvin" --digitise "$work"/tzx/{/.}.tzx --tape-in {} ::: *.wav) >"$work/out" 2>&1 ||
    fail "parallel ended with status $?: $(tail -5 "$work/out")"

count=0
for wav in "$recordings"/*.wav; do
    name=$(basename "$wav" .wav)
    case "$name" in
    spectrumHeaderOnly | spectrumDataOnly) expected="$recordings/expected/$name.tap" ;;
    *) expected="$recordings/expected/spectrumFileOne.tap" ;;
    esac
    image="$work/tzx/$name.tzx"
    [ -s "$image" ] || { fail "no image for $name"; continue; }
    "$korvin" --digitise "$work/$name.tap" --tape-in "$image" 2>"$work/err" ||
        fail "$name.tzx does not read back: $(cat "$work/err")"
    cmp -s "$work/$name.tap" "$expected" || fail "$name.tzx does not hold the blocks expected"
    count=$((count + 1))
done
[ "$count" -ge 5 ] || fail "only $count recordings digitised"
[ "$(tail -n +2 "$work/tzx/jobs.log" | awk '$7 != 0' | wc -l)" -eq 0 ] ||
    fail "a job failed: $(cat "$work/tzx/jobs.log")"

if [ $failures -ne 0 ]; then
    exit 1
fi
echo "PASS: $count recordings digitised on two jobs"
