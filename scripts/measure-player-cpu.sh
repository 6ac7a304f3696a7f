#!/bin/bash
# measure-player-cpu.sh KELVANE [FILE] [SECONDS]
# What the player costs while it plays: its share of one core, for the whole process and for each
# thread, under a private virtual display with the sound going to a pipe at the real-time rate.
# Thread figures come from the scheduler's own run times (schedstat), which also count the short
# wake-ups that the tick-sampled figures of `top` miss.
set -euo pipefail
player=${1:?usage: measure-player-cpu.sh KELVANE [FILE] [SECONDS]}
file=${2:-}
seconds=${3:-20}
for tool in Xvfb xdotool pv bc; do
    command -v "$tool" >/dev/null || { echo "measure-player-cpu.sh: needs $tool" >&2; exit 2; }
done

work=$(mktemp -d)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"; }
trap cleanup EXIT
mkdir -m 700 "$work/run" "$work/home"

Xvfb -displayfd 3 -noreset -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -1 "$work/display")" XDG_RUNTIME_DIR="$work/run" HOME="$work/home"
# 48 kHz stereo 16-bit drained at its real rate: the player's device blocks come as from a sound card.
cat >"$work/asound.conf" <<ALSA
pcm.!default { type plug; slave { pcm "tofile"; format S16_LE; rate 48000; channels 2 } }
pcm.tofile { type file; slave.pcm "null"; file "|pv -q -L 192000 > /dev/null"; format "raw" }
ALSA
export ALSA_CONFIG_PATH="/usr/share/alsa/alsa.conf:$work/asound.conf"

"$player" ${file:+"$file"} >"$work/log" 2>&1 &
player_pid=$!
pids+=("$player_pid")
timeout 20 xdotool search --sync --onlyvisible --name Kelvane >/dev/null
sleep 5 # past the start-up and the first blocks

declare -A before
for task in /proc/"$player_pid"/task/*; do before[${task##*/}]=$(cut -d' ' -f1 "$task/schedstat"); done
start=$(date +%s.%N)
sleep "$seconds"
declare -A after names
for task in /proc/"$player_pid"/task/*; do
    after[${task##*/}]=$(cut -d' ' -f1 "$task/schedstat")
    names[${task##*/}]=$(cat "$task/comm")
done
end=$(date +%s.%N)

share() { echo "scale=2; $1 / 10000000 / ($end - $start)" | bc; } # ns -> % of one core
total=0
lines=""
for id in "${!after[@]}"; do
    spent=$((after[$id] - ${before[$id]:-0}))
    total=$((total + spent))
    lines+=$(printf '  %-16s %s%%' "${names[$id]}" "$(share "$spent")")$'\n'
done
echo "whole process: $(share "$total")% of one core over $seconds s (threads that ended meanwhile not counted)"
printf '%s' "$lines"
