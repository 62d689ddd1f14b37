#!/usr/bin/env bash
# Runs bench_sound against a private PulseAudio daemon with a null sink, stopped by its
# process id at the end.   bench/sound_bench.sh [BUILD_DIR]   (default: build/)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
source "$root/scripts/lib/services.sh"
trap stop_services EXIT
start_pulse
"$build/bench/bench_sound" "$PULSE_SERVER"
