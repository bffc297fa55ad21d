#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The gap between queued files, QuillonPlay against aplay, in one run, in real time: both play
# into a PulseAudio null sink this script starts (paced like a sound card) through ALSA's
# default device. Each figure is a median of 5 runs, alternating:
#  1. same format: two 1 s files (44.1 kHz stereo) less the same 2 s as one file: the time a
#     file boundary costs (QuillonPlay queues them in the same device buffers: target about 0);
#  2. another rate: a 48 kHz file then a 44.1 kHz one, less the same-format pair: what the
#     reopen of the device costs (target: under 50 ms).
# aplay, which opens the device afresh for every file, is the peer for both. The same figures
# follow for QuillonPlay alone on its own real-time "Null output", where no sound server's
# latency comes into a reopen.
# Usage: bench/queue_gap.sh [build-dir]     Needs sox, aplay, pulseaudio, bc.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
play=$build/bin/QuillonPlay
work=$(mktemp -d)
cleanup() {
  XDG_RUNTIME_DIR=$work/xdg pactl exit 2>/dev/null || true
  for _ in 1 2 3 4 5 6 7 8 9 10; do rm -rf "$work" 2>/dev/null && return; sleep 0.2; done
}
trap cleanup EXIT
if ! command -v pulseaudio >/dev/null; then
  echo "pulseaudio is not installed; skipping (apt-get install pulseaudio pulseaudio-utils)"
  exit 0
fi
export XDG_RUNTIME_DIR=$work/xdg
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
pulseaudio --daemonize=yes --exit-idle-time=-1 -n --log-target=file:"$work/pa.log" \
  --load="module-null-sink sink_name=bench rate=44100" --load=module-native-protocol-unix
for _ in $(seq 50); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done

sox -n -r 44100 -c 2 -b 16 "$work/a44.wav" synth 1 sine 440 gain -6
sox -n -r 44100 -c 2 -b 16 "$work/b44.wav" synth 1 sine 660 gain -6
sox -n -r 48000 -c 2 -b 16 "$work/a48.wav" synth 1 sine 440 gain -6
sox "$work/a44.wav" "$work/b44.wav" "$work/ab44.wav"

median() { sort -n | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
wall() {
  local s e
  s=$(date +%s.%N)
  if ! "$@" >/dev/null 2>"$work/err"; then echo "failed: $* ($(cat "$work/err"))" >&2; exit 1; fi
  e=$(date +%s.%N)
  if grep -q "Null output" "$work/err"; then echo "QuillonPlay fell back to Null output" >&2; exit 1; fi
  echo "$e - $s" | bc -l
}
for f in qone qpair qrate aone apair arate none npair nrate; do : >"$work/$f"; done
for _ in 1 2 3 4 5; do
  wall "$play" "$work/ab44.wav" >>"$work/qone"
  wall "$play" "$work/a44.wav" "$work/b44.wav" >>"$work/qpair"
  wall "$play" "$work/a48.wav" "$work/b44.wav" >>"$work/qrate"
  wall aplay -q "$work/ab44.wav" >>"$work/aone"
  wall aplay -q "$work/a44.wav" "$work/b44.wav" >>"$work/apair"
  wall aplay -q "$work/a48.wav" "$work/b44.wav" >>"$work/arate"
  wall "$play" -d null "$work/ab44.wav" >>"$work/none"
  wall "$play" -d null "$work/a44.wav" "$work/b44.wav" >>"$work/npair"
  wall "$play" -d null "$work/a48.wav" "$work/b44.wav" >>"$work/nrate"
done
ms() { echo "($1) * 1000" | bc -l; }
qone=$(median <"$work/qone"); qpair=$(median <"$work/qpair"); qrate=$(median <"$work/qrate")
aone=$(median <"$work/aone"); apair=$(median <"$work/apair"); arate=$(median <"$work/arate")
printf 'wall medians: QuillonPlay one file %.3f s, pair %.3f s, rates %.3f s; aplay %.3f s, %.3f s, %.3f s\n' \
  "$qone" "$qpair" "$qrate" "$aone" "$apair" "$arate"
printf 'same-format boundary: QuillonPlay %+.1f ms, aplay %+.1f ms (target about 0)\n' \
  "$(ms "$qpair - $qone")" "$(ms "$apair - $aone")"
printf 'reopen for another rate: QuillonPlay %+.1f ms, aplay %+.1f ms (target < 50 ms)\n' \
  "$(ms "$qrate - $qpair")" "$(ms "$arate - $apair")"
none=$(median <"$work/none"); npair=$(median <"$work/npair"); nrate=$(median <"$work/nrate")
printf 'Null output: one file %.3f s, pair %.3f s, rates %.3f s; boundary %+.1f ms, reopen %+.1f ms\n' \
  "$none" "$npair" "$nrate" "$(ms "$npair - $none")" "$(ms "$nrate - $npair")"
