#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# QuillonPlay against ffmpeg on the further formats, in one run: 10-minute 44.1 kHz stereo
# Opus, AAC (M4A) and ALAC (M4A) files, each decoded as fast as it can (QuillonPlay into ALSA's
# file plugin over null, ffmpeg to 16-bit PCM into /dev/null, single-threaded as QuillonPlay
# decodes); 7 runs each, alternating; medians, their ratio QuillonPlay / ffmpeg (target: at
# most 1.1 each), and the median of the ratios of each run to ffmpeg's run beside it.
# Then the seek that decodes to its frame: 10-minute Matroska (Vorbis) and raw AC-3 files
# started at 9:00 and played to their end (QuillonPlay --seek 540, which decodes and drops the
# nine minutes before, against ffmpeg -ss 540, which seeks in the container and decodes from
# the nearest point it finds), the same medians and ratios, without a target: they show what
# landing on the exact frame costs in these containers.
# Usage: bench/decode_formats_vs_ffmpeg.sh [build-dir]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
play=$build/bin/QuillonPlay
# shellcheck source=bench/common.sh
. "$(dirname "$0")/common.sh"

sox -D -n -r 44100 -c 2 -b 16 "$work/src.wav" synth 600 pinknoise gain -8
ffmpeg -v error -i "$work/src.wav" -c:a libopus -b:a 128k -y "$work/long.opus"
ffmpeg -v error -i "$work/src.wav" -c:a aac -b:a 192k -y "$work/long-aac.m4a"
ffmpeg -v error -i "$work/src.wav" -c:a alac -y "$work/long-alac.m4a"
ffmpeg -v error -i "$work/src.wav" -c:a libvorbis -b:a 160k -y "$work/long.mka"
ffmpeg -v error -i "$work/src.wav" -c:a ac3 -b:a 192k -y "$work/long.ac3"
rm "$work/src.wav"
cat >"$work/asound.conf" <<CONF
pcm.!default { type file slave.pcm { type null } file "/dev/null" format "raw" }
CONF


compare() {  # compare <label> <file> [seconds to start at]
  local label=$1 file=$2 at=${3:-0}
  : >"$work/q"; : >"$work/p"; : >"$work/r"
  local q p seek=() ss=()
  [ "$at" = 0 ] || { seek=(--seek "$at"); ss=(-ss "$at"); }
  for _ in 1 2 3 4 5 6 7; do
    q=$(ALSA_CONFIG_PATH=$work/asound.conf wall "$play" "${seek[@]}" "$file")
    p=$(wall ffmpeg -v error -threads 1 "${ss[@]}" -i "$file" -f s16le -y /dev/null)
    echo "$q" >>"$work/q"; echo "$p" >>"$work/p"; echo "$q / $p" | bc -l >>"$work/r"
  done
  q=$(median <"$work/q"); p=$(median <"$work/p")
  local target="(target <= 1.1)"
  [ "$at" = 0 ] || target="(from ${at} s)"
  printf '%-9s QuillonPlay median %.3f s, ffmpeg median %.3f s, ratio %.2f, run by run %.2f %s\n' \
    "$label" "$q" "$p" "$(echo "$q / $p" | bc -l)" "$(median <"$work/r")" "$target"
}

compare Opus "$work/long.opus"
compare AAC "$work/long-aac.m4a"
compare ALAC "$work/long-alac.m4a"
compare "MKA seek" "$work/long.mka" 540
compare "AC-3 seek" "$work/long.ac3" 540
