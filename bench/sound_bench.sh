#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs bench_sound against a private PulseAudio daemon and then a private PipeWire server,
# each with a null sink, stopped by process id at the end.
#   bench/sound_bench.sh [BUILD_DIR]   (default: build/)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
source "$root/scripts/lib/services.sh"
trap stop_services EXIT
start_pulse
start_pipewire
echo "-- PulseAudio"
"$build/bench/bench_sound" "$TONVARA_PULSEAUDIO_SERVER"
echo "-- PipeWire"
"$build/bench/bench_sound" "$TONVARA_PIPEWIRE_SERVER"
