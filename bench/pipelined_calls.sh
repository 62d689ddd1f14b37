#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The program itself (on the virtual display and sound servers of scripts/lib/services.sh,
# which the caller has started) on a private session bus, driven by bench_pipelined_calls:
# CALLS SetValue calls sent without waiting, and what ToneHeard said meanwhile.
#   bench/pipelined_calls.sh BUILD_DIR ROUTE [CALLS]
#   ROUTE: pulseaudio | pipewire-pulse | pipewire-native
set -euo pipefail
build=$1
route=$2
calls=${3:-10000}
case $route in
pulseaudio) program=(--sound-server=pulseaudio) server=$TONVARA_PULSEAUDIO_SERVER ;;
pipewire-pulse) program=(--sound-server=pulseaudio) server=$TONVARA_PIPEWIRE_SERVER ;;
pipewire-native) program=(--sound-server=pipewire) server= ;;
*)
    echo "unknown route $route" >&2
    exit 64
    ;;
esac
# shellcheck disable=SC2016 # expanded by the inner shell
dbus-run-session -- bash -c '
    build=$1 calls=$2 server=$3
    shift 3
    PULSE_SERVER=$server PIPEWIRE_REMOTE=$TONVARA_PIPEWIRE_NATIVE_SERVER \
        "$build/tonvara" "$@" >/dev/null 2>&1 &
    program=$!
    "$build/bench/bench_pipelined_calls" "$calls"
    status=$?
    kill "$program"
    wait "$program" 2>/dev/null || true
    exit $status
' bash "$build" "$calls" "$server" "${program[@]}"
