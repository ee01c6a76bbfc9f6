#!/usr/bin/env bash
# The live tape input's and output's timing through a real sound server: a private PulseAudio
# daemon with a null sink. The platform tests LiveTapeTiming play a 1 kHz pulse train into the
# sink and check its period, as captured from the monitor, against the virtual clock (within
# 0.1 %), and write one through the tape output and check that every edge comes back from the
# monitor in its place. Ten seconds of signal each; a minute with KORVIN_LONG_TESTS=1, or
# KORVIN_LIVE_SECONDS=N.
# Usage: live_timing.sh KORVIN_BINARY SOURCE_DIR (exit 77: skipped)
. "$(dirname "$0")/lib/live_setup.sh" timing "$@"
tests="$(dirname "$korvin")/tests/test_platform"
[ -x "$tests" ] || skip "no platform test program at $tests"
command -v paplay >/dev/null || skip "paplay is not installed"
start_pulse_server "$work/pulse" || skip "no PulseAudio server can start here: $pulse_error"

export KORVIN_LIVE_SINK=korvin_test KORVIN_LIVE_SOURCE=korvin_test.monitor
export KORVIN_SOURCE_DIR="$source_dir"
seconds=${KORVIN_LIVE_SECONDS:-$([ "${KORVIN_LONG_TESTS:-}" = 1 ] && echo 60 || echo 10)}
timeout -s TERM $((${seconds%.*} * 3 + 60)) "$tests" --gtest_filter='LiveTapeTiming.*' --gtest_brief=0
