# SPDX-License-Identifier: MIT
# Private services for running and testing Tonvara: a virtual X display, a PulseAudio
# daemon and a PipeWire server (with its PulseAudio service), each sound server with a
# null sink. Source this file; every service started here is
# stopped by process id by stop_services (set as an EXIT trap by the callers).

TONVARA_SERVICE_PIDS=()
TONVARA_SERVICE_DIRS=()

stop_services() {
    local pid
    for pid in "${TONVARA_SERVICE_PIDS[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in "${TONVARA_SERVICE_PIDS[@]}"; do
        for _ in $(seq 50); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        kill -9 "$pid" 2>/dev/null || true
    done
    TONVARA_SERVICE_PIDS=()
    local dir
    for dir in "${TONVARA_SERVICE_DIRS[@]}"; do
        rm -rf "$dir"
    done
    TONVARA_SERVICE_DIRS=()
}

# Starts Xvfb on a free display (1920x1080, 24 bits) and exports DISPLAY.
start_xvfb() {
    local dir
    dir=$(mktemp -d /tmp/tonvara-x.XXXXXX)
    TONVARA_SERVICE_DIRS+=("$dir")
    Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$dir/display" >"$dir/log" 2>&1 &
    TONVARA_SERVICE_PIDS+=($!)
    for _ in $(seq 100); do
        [[ -s "$dir/display" ]] && break
        sleep 0.1
    done
    if [[ ! -s "$dir/display" ]]; then
        echo "Xvfb did not start:" >&2
        cat "$dir/log" >&2
        return 1
    fi
    export DISPLAY=":$(tr -d '\n' <"$dir/display")"
}

# Starts a PulseAudio daemon with one null sink (s16le, 44100 Hz, 2 channels) in a
# private runtime folder, and exports PULSE_SERVER and TONVARA_PULSEAUDIO_SERVER for it.
start_pulse() {
    local dir
    dir=$(mktemp -d /tmp/tonvara-pulse.XXXXXX)
    TONVARA_SERVICE_DIRS+=("$dir")
    "$(dirname "${BASH_SOURCE[0]}")/pulse-daemon" "$dir" >"$dir/log" 2>&1 &
    TONVARA_SERVICE_PIDS+=($!)
    export PULSE_SERVER="unix:$dir/native"
    export TONVARA_PULSEAUDIO_SERVER=$PULSE_SERVER
    for _ in $(seq 100); do
        pactl info >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    echo "PulseAudio did not start:" >&2
    cat "$dir/log" >&2
    return 1
}

# Starts PipeWire, WirePlumber and pipewire-pulse on a private runtime folder and D-Bus
# session bus, with a null sink (44100 Hz, 2 channels) as the default sink and the graph
# held at 44100 Hz, and exports TONVARA_PIPEWIRE_SERVER for its PulseAudio service and
# TONVARA_PIPEWIRE_NATIVE_SERVER, the path of its own socket.
start_pipewire() {
    local dir
    dir=$(mktemp -d /tmp/tonvara-pipewire.XXXXXX)
    TONVARA_SERVICE_DIRS+=("$dir")
    "$(dirname "${BASH_SOURCE[0]}")/pipewire-daemon" "$dir" >"$dir/log" 2>&1 &
    TONVARA_SERVICE_PIDS+=($!)
    for _ in $(seq 300); do
        if [[ -e "$dir/ready" ]]; then
            export TONVARA_PIPEWIRE_SERVER="unix:$dir/native"
            export TONVARA_PIPEWIRE_NATIVE_SERVER="$dir/runtime/pipewire-0"
            return 0
        fi
        sleep 0.1
    done
    echo "PipeWire did not start:" >&2
    cat "$dir/log" >&2
    return 1
}
