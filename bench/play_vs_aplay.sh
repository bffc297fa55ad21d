#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# QuillonPlay against aplay on the same WAV, in one run:
#  1. throughput: a 10-minute 44.1 kHz stereo WAV through ALSA's file plugin over null (no
#     pacing: both run as fast as the device takes data); median wall time of 5 runs each,
#     alternating, and the ratio QuillonPlay / aplay (target: at most 2.0);
#  2. CPU cost: 30 s of real-time playback into a PulseAudio null sink this script starts
#     (paced like a sound card), reached through ALSA's default device and through the
#     server's PCM by name; median user+system CPU seconds of 3 runs of each, and
#     QuillonPlay's share of one core (target: at most 0.5 %, and at most 1.5 times aplay).
# Usage: bench/play_vs_aplay.sh [build-dir]     Needs sox, aplay, pulseaudio (setup.sh + bench deps).
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
play=$build/bin/QuillonPlay
# shellcheck source=bench/common.sh
. "$(dirname "$0")/common.sh"

sox -n -r 44100 -c 2 -b 16 "$work/long.wav" synth 600 sine 440 sine 554 gain -6
cat >"$work/asound.conf" <<CONF
pcm.!default { type file slave.pcm { type null } file "/dev/null" format "raw" }
CONF


echo "== Throughput: 10 min of 44.1 kHz stereo through the file plugin over null =="
: >"$work/q"; : >"$work/a"
for _ in 1 2 3 4 5; do
  ALSA_CONFIG_PATH=$work/asound.conf wall "$play" "$work/long.wav" >>"$work/q"
  ALSA_CONFIG_PATH=$work/asound.conf wall aplay -q "$work/long.wav" >>"$work/a"
done
q=$(median <"$work/q"); a=$(median <"$work/a")
printf 'QuillonPlay median %.3f s, aplay median %.3f s, ratio %.2f (target <= 2.0)\n' "$q" "$a" "$(echo "$q / $a" | bc -l)"

echo "== CPU: 30 s of real-time playback into a PulseAudio null sink =="
if ! command -v pulseaudio >/dev/null; then
  echo "pulseaudio is not installed; skipping (apt-get install pulseaudio pulseaudio-utils)"
  exit 0
fi
start_pulse "rate=44100"
sox -n -r 44100 -c 2 -b 16 "$work/30s.wav" synth 30 sine 440 gain -6
# User+system CPU seconds of a command, to the millisecond (bash's own timing of the child).
cpu() {
  local TIMEFORMAT='%3U %3S'
  { time "$@" >/dev/null 2>"$work/cpu.err"; } 2>"$work/t"
  if grep -q "Null output" "$work/cpu.err"; then echo "QuillonPlay fell back to Null output" >&2; exit 1; fi
  awk '{print $1 + $2}' "$work/t"
}
# Two ways to reach the null sink: ALSA's default PCM, which the sound server's ALSA plugin
# takes over while it runs, and the server's own PCM chosen by name (QuillonPlay by its index
# in the device list, which it builds for that). Median of 3 runs of each, alternating.
pdev=$("$play" --list-devices | awk -F' - ' '$2 ~ /Pulse/ {print $1; exit}')
if [ -z "$pdev" ]; then echo "QuillonPlay lists no PulseAudio device"; exit 1; fi
: >"$work/qd"; : >"$work/ad"; : >"$work/qn"; : >"$work/an"
for _ in 1 2 3; do
  cpu "$play" "$work/30s.wav" >>"$work/qd"
  cpu aplay -q "$work/30s.wav" >>"$work/ad"
  cpu "$play" --device "$pdev" "$work/30s.wav" >>"$work/qn"
  cpu aplay -q -D pulse "$work/30s.wav" >>"$work/an"
done
report() {
  local q a
  q=$(median <"$work/$2"); a=$(median <"$work/$3")
  printf '%s: QuillonPlay %.4f CPU s (%.3f %% of a core, target <= 0.5), aplay %.4f CPU s (%.3f %%), ratio %.2f (target <= 1.5)\n' \
    "$1" "$q" "$(echo "$q / 30 * 100" | bc -l)" "$a" "$(echo "$a / 30 * 100" | bc -l)" "$(echo "$q / $a" | bc -l)"
}
report "default device" qd ad
report "PulseAudio by name" qn an
