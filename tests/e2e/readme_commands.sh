#!/usr/bin/env bash
# The README's commands, run as they are written there. Every line of the README's indented code
# blocks is a command this check knows: the headless example runs in a scratch directory with the
# demo tape as its game.tzx and korvin on PATH, the benchmarks run from a directory whose build/
# is this build (with one minute for [MINUTES] and a short recording for [FILE]), and `make run` / `make test` (the build itself, and this check among its tests)
# are looked at with make -n. A command the check does not know fails it, so that a new one is
# given a check too. The build/ paths the README names in its text must exist in the build.
# Usage: readme_commands.sh KORVIN_BINARY SOURCE_DIR
set -u

korvin=$(realpath "${1:?korvin binary}")
source_dir=$(realpath "${2:?source directory}")
readme="$source_dir/README.md"
demo="$source_dir/examples/demo.tzx"
build_dir=$(cd "$(dirname "$korvin")" && pwd)

work=$(mktemp -d "${TMPDIR:-/tmp}/korvin-readme.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin" "$work/tree"
ln -s "$korvin" "$work/bin/korvin"
ln -s "$build_dir" "$work/tree/build"

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# The lines of the indented code blocks (four spaces, after a blank line or another such line).
commands=()
while IFS= read -r command; do
    commands+=("$command")
done < <(awk '/^    [^ ]/ && (blank || code) { code = 1; print substr($0, 5); next }
              { code = 0; blank = ($0 == "") }' "$readme")
[ ${#commands[@]} -ge 5 ] || fail "only ${#commands[@]} commands found in $readme"

# Runs a command line as bash would from the README, in directory $1; its output in $work/out.
run_in() {
    local dir=$1 line=$2
    (cd "$dir" && PATH="$work/bin:$PATH" bash -c "$line") >"$work/out" 2>&1
}

# A short recording for the benchmarks that take one: the demo tape loaded and written by korvin.
cp "$demo" "$work/demo.tzx"
(cd "$work" && "$korvin" --headless --fast --tape-in demo.tzx --tape-out short.wav --keys - \
    <<<'Enter F3 Enter Esc@end Enter F4 Enter Esc y') >"$work/out" 2>&1 ||
    fail "no short recording for the benchmarks: $(cat "$work/out")"

for command in "${commands[@]}"; do
    line=${command%%  #*} # the comment after a command is the README's, not the command's
    line=${line%"${line##*[! ]}"}
    case "$line" in
    "#"*)
        ;; # a comment in a block of commands
    *"--keys examples/"*)
        # The batch jobs: tests/e2e/examples.sh runs each of them on real files.
        grep -qF "examples/${line##*--keys examples/}" "$source_dir/tests/e2e/examples.sh" ||
            grep -qF "${line##*--keys examples/}" "$source_dir/tests/e2e/examples.sh" ||
            fail "the batch job '$line' is run by no check"
        ;;
    "make install" | "make package")
        # Run for real by tools/check_install.sh and tools/check_package.sh.
        make -s -n -C "$source_dir" "${line#make }" >"$work/out" 2>&1 ||
            fail "'$line': make has no such target: $(cat "$work/out")"
        ;;
    "make fuzz" | "make fuzz "*)
        # Run for real, briefly, by CI (.ci/run, through fuzz/run.sh).
        make -s -n -C "$source_dir" fuzz >"$work/out" 2>&1 ||
            fail "'$line': make has no such target: $(cat "$work/out")"
        grep -q "fuzz/run.sh" "$work/out" || fail "'$line' does not run fuzz/run.sh"
        ;;
    "make run" | "make test")
        target=${line#make }
        if ! make -s -n -C "$source_dir" "$target" BUILD=build >"$work/out" 2>&1; then
            fail "'$line': make has no such target: $(cat "$work/out")"
        elif [ "$target" = run ] && ! tail -1 "$work/out" | grep -qx 'build/korvin --tape-in examples/demo.tzx'; then
            fail "'$line' does not end by running korvin on the demo tape: $(tail -1 "$work/out")"
        fi
        ;;
    "korvin [options]")
        run_in "$work" "korvin --help" || fail "'korvin --help' failed: $(cat "$work/out")"
        head -1 "$work/out" | grep -qF "Usage: korvin [options]" ||
            fail "'korvin --help' does not show '$line'"
        ;;
    parallel\ * | *"&& parallel "*)
        # The archive of tapes: tests/e2e/digitise_archive.sh runs the first over real
        # recordings; the other machines of --sshlogin are not there to try.
        [[ "$line" == *--sshlogin* ]] ||
            grep -qF -- '--digitise "$work"/tzx/{/.}.tzx --tape-in {} ::: *.wav' \
                "$source_dir/tests/e2e/digitise_archive.sh" ||
            fail "the archive command '$line' is run by no check"
        ;;
    "korvin --digitise "*)
        scratch=$(mktemp -d "$work/run.XXXXXX")
        cp "$work/short.wav" "$scratch/recording.wav"
        run_in "$scratch" "$line" || fail "'$line' ended with status $?: $(cat "$work/out")"
        grep -q "standard block" "$work/out" || fail "'$line' told of no block: $(cat "$work/out")"
        ;;
    "korvin --tape-in audio:"*)
        # The sound card: tests/e2e/live_loopback.sh reads it, keeping its capture, through a
        # sound server of its own (there may be none here); every option of the line must be
        # among the ones it runs.
        for option in $line; do
            [[ "$option" != --* ]] || grep -qF -- "$option" "$source_dir/tests/e2e/live_loopback.sh" ||
                fail "'$line': $option is run by no live check"
        done
        ;;
    "korvin --tape-in "*)
        # Takes of the demo tape's recording: the WAV in stereo (both channels the same), again
        # as FLAC; the command is run headless, loads them with F3 and saves the blocks.
        scratch=$(mktemp -d "$work/run.XXXXXX")
        perl -e 'open(my $in, "<:raw", $ARGV[0]) or die; local $/; my $wav = <$in>;
            my ($at, $rate, $channels, $bits, $data) = (12);
            while ($at + 8 <= length $wav) {
                my ($id, $size) = unpack("A4 V", substr($wav, $at, 8));
                ($channels, $rate, $bits) = (unpack("v v V V v v", substr($wav, $at + 8, 16)))[1, 2, 5]
                    if $id eq "fmt";
                if ($id eq "data") { $data = substr($wav, $at + 8, $size); last }
                $at += 8 + $size + ($size & 1);
            }
            die "not a 16-bit mono WAV\n" unless defined $data && $channels == 1 && $bits == 16;
            my $both = pack("s<*", map { ($_, $_) } unpack("s<*", $data));
            print pack("A4 V A4 A4 V v v V V v v A4 V", "RIFF", 36 + length $both, "WAVE", "fmt ", 16,
                       1, 2, $rate, $rate * 4, 4, 16, "data", length $both), $both' \
            "$work/short.wav" >"$scratch/side-a.wav" || fail "no stereo recording for '$line'"
        (cd "$scratch" && "$korvin" --headless --fast --tape-in "$demo" --tape-out side-a-again.flac \
            --keys - <<<'Enter F3 Enter Esc@end Enter F4 Enter Esc y') >"$work/out" 2>&1 ||
            fail "no FLAC recording for '$line': $(cat "$work/out")"
        (cd "$scratch" && PATH="$work/bin:$PATH" bash -c "$line --headless --fast --keys -" \
            <<<'Enter F3 Enter Esc@end Enter F2 "GAME.BLK" Enter Esc y') >"$work/out" 2>&1
        status=$?
        [ $status -eq 0 ] || fail "'$line' ended with status $status: $(cat "$work/out")"
        blocks=$(od -An -v -tu1 -w16 "$scratch/GAME.BLK" 2>/dev/null | awk '$1 == 255' | wc -l)
        [ -s "$scratch/GAME.BLK" ] && [ "$blocks" -ge 4 ] ||
            fail "'$line' did not load the tape's blocks from its takes ($blocks records)"
        ;;
    korvin\ *)
        scratch=$(mktemp -d "$work/run.XXXXXX")
        cp "$demo" "$scratch/game.tzx"
        run_in "$scratch" "$line"
        status=$?
        [ $status -eq 0 ] || fail "'$line' ended with status $status: $(cat "$work/out")"
        [ -s "$work/out" ] && fail "'$line' printed: $(cat "$work/out")"
        if [[ "$line" == *'"GAME.BLK"'* ]]; then
            # The demo tape's four blocks, each a record that begins with 0xFF.
            blocks=$(od -An -v -tu1 -w16 "$scratch/GAME.BLK" 2>/dev/null | awk '$1 == 255' | wc -l)
            [ -s "$scratch/GAME.BLK" ] && [ "$blocks" -ge 4 ] ||
                fail "'$line' did not save the tape's blocks in GAME.BLK ($blocks records)"
        fi
        ;;
    build/bench/*)
        # Optional arguments in brackets are given small values: one minute, a short recording.
        line=${line/\[MINUTES\]/1}
        line=${line/\[FILE\]/$work/short.wav}
        line=${line/\[BYTES\]/40}
        line=${line/\[MIB\]/1}
        run_in "$work/tree" "$line" || fail "'$line' failed: $(tail -5 "$work/out")"
        [ -s "$work/out" ] || fail "'$line' reported nothing"
        ;;
    *)
        fail "a command in the README that no check runs: '$command'"
        ;;
    esac
done

# Paths into the build named in the README's text.
for path in $(grep -o '`build/[^` ]*' "$readme" | tr -d '`' | sort -u); do
    [ -e "$work/tree/$path" ] || fail "the README names $path, which the build does not have"
done

if [ $failures -ne 0 ]; then
    exit 1
fi
echo "PASS: ${#commands[@]} commands"
