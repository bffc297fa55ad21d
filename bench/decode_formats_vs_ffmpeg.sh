#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# QuillonPlay against ffmpeg on the further formats, in one run: 10-minute 44.1 kHz stereo
# Opus, AAC (M4A) and ALAC (M4A) files, each decoded as fast as it can (QuillonPlay into ALSA's
# file plugin over null, ffmpeg to 16-bit PCM into /dev/null, single-threaded as QuillonPlay
# decodes); 7 runs each, alternating; medians, their ratio QuillonPlay / ffmpeg (target: at
# most 1.1 each), and the median of the ratios of each run to ffmpeg's run beside it.
# Usage: bench/decode_formats_vs_ffmpeg.sh [build-dir]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
play=$build/bin/QuillonPlay
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

sox -D -n -r 44100 -c 2 -b 16 "$work/src.wav" synth 600 pinknoise gain -8
ffmpeg -v error -i "$work/src.wav" -c:a libopus -b:a 128k -y "$work/long.opus"
ffmpeg -v error -i "$work/src.wav" -c:a aac -b:a 192k -y "$work/long-aac.m4a"
ffmpeg -v error -i "$work/src.wav" -c:a alac -y "$work/long-alac.m4a"
rm "$work/src.wav"
cat >"$work/asound.conf" <<CONF
pcm.!default { type file slave.pcm { type null } file "/dev/null" format "raw" }
CONF

median() { sort -n | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
wall() { local s e; s=$(date +%s.%N); "$@" >/dev/null 2>&1; e=$(date +%s.%N); echo "$e - $s" | bc -l; }

compare() {  # compare <label> <file>
  local label=$1 file=$2
  : >"$work/q"; : >"$work/p"; : >"$work/r"
  local q p
  for _ in 1 2 3 4 5 6 7; do
    q=$(ALSA_CONFIG_PATH=$work/asound.conf wall "$play" "$file")
    p=$(wall ffmpeg -v error -threads 1 -i "$file" -f s16le -y /dev/null)
    echo "$q" >>"$work/q"; echo "$p" >>"$work/p"; echo "$q / $p" | bc -l >>"$work/r"
  done
  q=$(median <"$work/q"); p=$(median <"$work/p")
  printf '%-5s QuillonPlay median %.3f s, ffmpeg median %.3f s, ratio %.2f, run by run %.2f (target <= 1.1)\n' \
    "$label" "$q" "$p" "$(echo "$q / $p" | bc -l)" "$(median <"$work/r")"
}

compare Opus "$work/long.opus"
compare AAC "$work/long-aac.m4a"
compare ALAC "$work/long-alac.m4a"
