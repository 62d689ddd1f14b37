#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs bench_sound on each route: the PulseAudio client on a private PulseAudio daemon and
# on a private PipeWire server, and PipeWire's own client on that server; each server has
# a null sink and is stopped by process id at the end.
#   bench/sound_bench.sh [BUILD_DIR]   (default: build/)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
source "$root/scripts/lib/services.sh"
trap stop_services EXIT
start_pulse
start_pipewire
echo "-- PulseAudio client on PulseAudio"
"$build/bench/bench_sound" "$TONVARA_PULSEAUDIO_SERVER"
echo "-- PulseAudio client on PipeWire"
"$build/bench/bench_sound" "$TONVARA_PIPEWIRE_SERVER"
echo "-- PipeWire client on PipeWire"
"$build/bench/bench_sound" --native="$TONVARA_PIPEWIRE_NATIVE_SERVER" "$TONVARA_PIPEWIRE_SERVER"
