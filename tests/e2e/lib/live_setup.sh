# The common start of the live sound-card checks, sourced with the script's own arguments and a
# short name for its work directory: sets korvin, source_dir, tape and work, defines skip and fail
# (which counts in failures), loads the private PulseAudio server's functions and removes the
# server and the work directory at exit.
#   . lib/live_setup.sh NAME "$@"
set -u

live_name=$1
korvin=$(realpath "${2:?korvin binary}")
source_dir=$(realpath "${3:?source directory}")
tape="$source_dir/examples/demo.tzx"
export LANG=C.UTF-8 LC_ALL=C.UTF-8

skip() { echo "SKIP: $*"; exit 77; }
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
[ -x "$korvin" ] || skip "no korvin binary at $korvin"
[ -f "$tape" ] || skip "no demo tape at $tape"

work=$(mktemp -d "${TMPDIR:-/tmp}/korvin-$live_name.XXXXXX") || exit 1
. "$source_dir/tests/e2e/lib/pulse_server.sh"
trap 'stop_pulse_server; rm -rf "$work"' EXIT
