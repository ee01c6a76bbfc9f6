# A private PulseAudio server for the live tests, sourced by them. Its socket, state and
# configuration live under one directory; the environment points every client (korvin, pactl,
# pacat) at it and at nothing else.
#   start_pulse_server DIR   starts it with a null sink "korvin_test" (its monitor
#                            "korvin_test.monitor"); on failure returns 1 with pulse_error set
#   stop_pulse_server        stops it (safe to call when none runs)
pulse_pid=
pulse_error=

start_pulse_server() {
    local dir=$1
    command -v pulseaudio >/dev/null || { pulse_error="pulseaudio is not installed"; return 1; }
    command -v pactl >/dev/null || { pulse_error="pactl is not installed"; return 1; }
    mkdir -p "$dir/home" "$dir/runtime" "$dir/state" || return 1
    chmod 700 "$dir/runtime"
    export HOME="$dir/home" XDG_RUNTIME_DIR="$dir/runtime" PULSE_RUNTIME_PATH="$dir/runtime"
    export PULSE_STATE_PATH="$dir/state" PULSE_SERVER="unix:$dir/native"
    export PULSE_CLIENTCONFIG=/dev/null
    unset DISPLAY DBUS_SESSION_BUS_ADDRESS
    pulseaudio --system=false -n --daemonize=no --exit-idle-time=-1 --disallow-exit \
        --disallow-module-loading --use-pid-file=no --disable-shm=yes --log-target=stderr -F /dev/null \
        --load="module-null-sink sink_name=korvin_test rate=44100" \
        --load="module-native-protocol-unix socket=$dir/native auth-anonymous=1" \
        >"$dir/server.log" 2>&1 &
    pulse_pid=$!
    local i
    for i in $(seq 1 50); do
        if pactl info >/dev/null 2>&1; then
            return 0
        fi
        if ! kill -0 "$pulse_pid" 2>/dev/null; then
            pulse_pid=
            pulse_error="the server would not start: $(grep -m1 'E:' "$dir/server.log" || tail -n 1 "$dir/server.log")"
            return 1
        fi
        sleep 0.1
    done
    pulse_error="the server did not answer within 5 seconds"
    stop_pulse_server
    return 1
}

stop_pulse_server() {
    if [ -n "$pulse_pid" ]; then
        kill "$pulse_pid" 2>/dev/null
        wait "$pulse_pid" 2>/dev/null
        pulse_pid=
    fi
}
