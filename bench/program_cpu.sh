#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# CPU use of the whole program while it plays the start-up tone with no changes, beside
# the command-line players of the same servers, in one run:
#
#   tonvara --sound-server=pipewire    against pw-cat   on a private PipeWire server
#   tonvara --sound-server=pulseaudio  against paplay   on a private PulseAudio daemon
#
# Each program has its own virtual display and session bus (it is started with Start
# over D-Bus, as a script would).
# Each round every one plays for SECONDS_A_ROUND while its CPU time is read (the
# scheduler's nanoseconds on a processor, /proc/PID/task/*/schedstat: clock ticks of
# 10 ms are too coarse for these players); the medians of the rounds are printed, with
# the servers' own share, and then the program's threads in the first round.
#
#   bench/program_cpu.sh BUILD_DIR [ROUNDS] [SECONDS_A_ROUND]      (default 5 rounds of 20 s)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
rounds=${2:-5}
round=${3:-20}
tonvara=$build/tonvara
source "$root/scripts/lib/services.sh"
pids=()
stop_all() {
    local pid
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in "${pids[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    stop_services
}
trap stop_all EXIT

work=$(mktemp -d /tmp/tonvara-program-cpu.XXXXXX)
TONVARA_SERVICE_DIRS+=("$work")
seconds=$((rounds * round + 30))
# The start-up tone (1000 Hz on both channels at 63 of 100) as 8-bit stereo, long enough.
python3 - "$work/tone.wav" "$seconds" <<'EOF'
import math, sys, wave
rate, seconds = 44100, int(sys.argv[2])
one = bytes(v for i in range(rate) for v in
            [int(round(127.5 + 0.63 * 127 * math.sin(2 * math.pi * 1000 * i / rate)))] * 2)
with wave.open(sys.argv[1], "wb") as w:
    w.setnchannels(2); w.setsampwidth(1); w.setframerate(rate)
    w.writeframes(one * seconds)
EOF

start_pulse
start_pipewire
pipewire_dir=${TONVARA_PIPEWIRE_SERVER#unix:}
pipewire_dir=${pipewire_dir%/native}
pipewire_socket=$pipewire_dir/runtime/pipewire-0

# The two servers' own processes, to show their share.
daemon=$(pgrep -f -n "pipewire-daemon $pipewire_dir")
pipewire_pid=$(pgrep -P "$daemon" -x pipewire || true)
pulse_pid=$(pgrep -f -n "pulseaudio.*socket=${PULSE_SERVER#unix:}" || true)

# Each program on its own display and session bus.
declare -A display bus
for name in native pulse; do
    start_xvfb
    display[$name]=$DISPLAY
    bus[$name]=unix:path=$work/$name-bus
    dbus-daemon --session --nofork --nopidfile --address="${bus[$name]}" 2>/dev/null &
    pids+=($!)
    for _ in $(seq 100); do
        [[ -S $work/$name-bus ]] && break
        sleep 0.1
    done
done

# start_program NAME SERVER_CHOICE: starts the program and has it play; prints its pid.
start_program() {
    local name=$1 choice=$2 pid
    DISPLAY=${display[$name]} DBUS_SESSION_BUS_ADDRESS=${bus[$name]} \
        PIPEWIRE_REMOTE=$pipewire_socket "$tonvara" --sound-server="$choice" \
        >>"$work/$name.log" 2>&1 &
    pid=$!
    for _ in $(seq 150); do
        if DBUS_SESSION_BUS_ADDRESS=${bus[$name]} gdbus call --session \
            --dest org.example.Tonvara --object-path /org/example/Tonvara \
            --method org.example.Tonvara1.Start >/dev/null 2>&1; then
            echo "$pid"
            return 0
        fi
        sleep 0.2
    done
    echo "tonvara --sound-server=$choice did not start playing" >&2
    cat "$work/$name.log" >&2
    kill "$pid"
    return 1
}

cpu_ns() { # nanoseconds on a processor of every thread of a process
    cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{n += $1} END {printf "%d\n", n}'
}
thread_ns() { # "TID COMM NANOSECONDS" for each thread of a process
    local task
    for task in /proc/"$1"/task/*; do
        echo "${task##*/} $(tr -d ' ' <"$task/comm") $(cut -d' ' -f1 "$task/schedstat")"
    done | sort
}
stop_pid() {
    kill "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
}

# A player on one server disturbs another on the same one (PulseAudio runs its sink at the
# lowest latency any stream asks for), so on each server the program and its player take
# turns, the order swapped every round; the two servers play at the same time.
declare -A samples
measure() { # measure PID_PIPEWIRE_SIDE NAME_A PID_PULSE_SIDE NAME_B SERVER_NAMES...
    local a=$1 an=$2 b=$3 bn=$4 a0 b0 w0 p0
    sleep 3 # connected and playing
    a0=$(cpu_ns "$a") b0=$(cpu_ns "$b") w0=$(cpu_ns "$pipewire_pid") p0=$(cpu_ns "$pulse_pid")
    [[ -n ${threads_from:-} ]] || {
        thread_ns "$a" >"$work/threads-$an-0"
        thread_ns "$b" >"$work/threads-$bn-0"
    }
    sleep "$round"
    samples[$an]+="$(($(cpu_ns "$a") - a0)) "
    samples[$bn]+="$(($(cpu_ns "$b") - b0)) "
    samples[pipewire-with-$an]+="$(($(cpu_ns "$pipewire_pid") - w0)) "
    samples[pulseaudio-with-$bn]+="$(($(cpu_ns "$pulse_pid") - p0)) "
    if [[ -z ${threads_from:-} ]]; then
        thread_ns "$a" >"$work/threads-$an-1"
        thread_ns "$b" >"$work/threads-$bn-1"
    fi
}
run_programs() {
    local native pulse
    native=$(start_program native pipewire)
    pulse=$(start_program pulse pulseaudio)
    pids+=("$native" "$pulse")
    measure "$native" tonvara-pipewire "$pulse" tonvara-pulseaudio
    stop_pid "$native"
    stop_pid "$pulse"
}
run_players() {
    local pwcat paplay
    pw-cat --remote "$pipewire_socket" -p "$work/tone.wav" &
    pwcat=$!
    paplay --server="$PULSE_SERVER" "$work/tone.wav" &
    paplay=$!
    pids+=("$pwcat" "$paplay")
    measure "$pwcat" pw-cat "$paplay" paplay
    stop_pid "$pwcat"
    stop_pid "$paplay"
}
for ((r = 0; r < rounds; r++)); do
    if ((r % 2 == 0)); then
        run_programs
        run_players
    else
        run_players
        run_programs
    fi
    threads_from=1
done

median() { tr ' ' '\n' | grep . | sort -n | awk '{v[NR]=$1} END {print (NR%2 ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2)}'; }
percent() { awk -v t="$1" -v s="$round" 'BEGIN {printf "%.3f", 100 * t / 1e9 / s}'; }
echo "== Playing with no changes: $rounds rounds of $round s each, $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
printf "%-34s %10s   %s\n" process "median %" "each round, % of one core"
declare -A med
for name in tonvara-pipewire pw-cat pipewire-with-tonvara-pipewire pipewire-with-pw-cat \
    tonvara-pulseaudio paplay pulseaudio-with-tonvara-pulseaudio pulseaudio-with-paplay; do
    med[$name]=$(median <<<"${samples[$name]}")
    each=""
    for t in ${samples[$name]}; do
        each+="$(percent "$t") "
    done
    printf "%-34s %10s   %s\n" "$name" "$(percent "${med[$name]}")" "$each"
done
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {if (b > 0) printf "%.2f", a / b; else print "-"}'; }
echo "ratio tonvara --sound-server=pipewire / pw-cat     $(ratio "${med[tonvara-pipewire]}" "${med[pw-cat]}")"
echo "ratio tonvara --sound-server=pulseaudio / paplay   $(ratio "${med[tonvara-pulseaudio]}" "${med[paplay]}")"
for name in tonvara-pipewire tonvara-pulseaudio; do
    echo "== $name by thread, first round ($round s), % of one core"
    join "$work/threads-$name-0" "$work/threads-$name-1" |
        awk -v s="$round" '{printf "%-8s %-20s %8.3f\n", $1, $2, 100 * ($5 - $3) / 1e9 / s}'
done
