#!/usr/bin/env bash
# The speaker through a real sound server: a private PulseAudio daemon with a null sink. The
# platform tests SpeakerOnTimeline.Live* and SpeakerInTheProgram.Live* sound the key click and the
# alarm on it, directly and from korvin run with --speaker, and check them, as captured from the
# monitor, for pitch, length and order. About ten seconds.
# Usage: live_speaker.sh KORVIN_BINARY SOURCE_DIR (exit 77: skipped)
. "$(dirname "$0")/lib/live_setup.sh" speaker "$@"
tests="$(dirname "$korvin")/tests/test_platform"
[ -x "$tests" ] || skip "no platform test program at $tests"
command -v parec >/dev/null || skip "parec is not installed"
start_pulse_server "$work/pulse" || skip "no PulseAudio server can start here: $pulse_error"

export KORVIN_LIVE_SINK=korvin_test KORVIN_LIVE_SOURCE=korvin_test.monitor KORVIN_BINARY="$korvin"
timeout -s TERM 60 "$tests" --gtest_filter='SpeakerOnTimeline.Live*:SpeakerInTheProgram.Live*' --gtest_brief=0
