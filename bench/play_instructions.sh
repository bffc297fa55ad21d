#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Repeatable cost of one QuillonPlay run against aplay, in one run: instructions counted by
# callgrind (unlike wall times, the same from run to run on a busy machine) for a 3-second
# 44.1 kHz stereo WAV through ALSA's file plugin over null, the share of them spent in the
# dynamic linker, and how many libraries each program has mapped at start.
# Usage: bench/play_instructions.sh [build-dir]     Needs sox, aplay, valgrind.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
play=$build/bin/QuillonPlay
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
command -v valgrind >/dev/null || { echo "valgrind is not installed (apt-get install valgrind)"; exit 1; }

sox -n -r 44100 -c 2 -b 16 "$work/3s.wav" synth 3 sine 440 gain -6
cat >"$work/asound.conf" <<CONF
pcm.!default { type file slave.pcm { type null } file "/dev/null" format "raw" }
CONF
export ALSA_CONFIG_PATH=$work/asound.conf

count() {  # name, command...: total instructions and the dynamic linker's share
  local name=$1 out=$work/cg.$1
  shift
  valgrind --tool=callgrind --callgrind-out-file="$out" "$@" >/dev/null 2>&1
  local total ld
  total=$(callgrind_annotate "$out" 2>/dev/null | awk '/PROGRAM TOTALS/ {gsub(",", "", $1); print $1}')
  ld=$(callgrind_annotate "$out" 2>/dev/null | awk '/ld-linux/ {gsub(",", "", $1); s += $1} END {print s + 0}')
  printf '%-12s %12d instructions, %5.1f %% in the dynamic linker, %3d libraries linked\n' \
    "$name" "$total" "$(echo "$ld * 100 / $total" | bc -l)" "$(ldd "$(command -v "$1")" | wc -l)"
}
count QuillonPlay "$play" "$work/3s.wav"
count aplay aplay -q "$work/3s.wav"
