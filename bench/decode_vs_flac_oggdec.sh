#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# QuillonPlay against the reference decoders of the library-backed formats, in one run: a
# 10-minute 44.1 kHz stereo FLAC file against `flac -d`, and a 10-minute Ogg Vorbis file
# against `oggdec`, each decoding as fast as it can (QuillonPlay into ALSA's file plugin over
# null, the peers to /dev/null); 7 runs each, alternating; medians, their ratio QuillonPlay /
# peer (target: at most 1.1 each), and the median of the ratios of each run to the peer's run
# beside it, which a machine whose load drifts during the benchmark disturbs less.
# Usage: bench/decode_vs_flac_oggdec.sh [build-dir]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
play=$build/bin/QuillonPlay
# shellcheck source=bench/common.sh
. "$(dirname "$0")/common.sh"

sox -D -n -r 44100 -c 2 -b 16 "$work/src.wav" synth 600 pinknoise gain -8
flac -s -f -o "$work/long.flac" "$work/src.wav"
oggenc -Q -q 4 -o "$work/long.ogg" "$work/src.wav"
rm "$work/src.wav"
cat >"$work/asound.conf" <<CONF
pcm.!default { type file slave.pcm { type null } file "/dev/null" format "raw" }
CONF


compare() {  # compare <label> <file> <peer command...>
  local label=$1 file=$2
  shift 2
  : >"$work/q"; : >"$work/p"; : >"$work/r"
  local q p
  for _ in 1 2 3 4 5 6 7; do
    q=$(ALSA_CONFIG_PATH=$work/asound.conf wall "$play" "$file")
    p=$(wall "$@")
    echo "$q" >>"$work/q"; echo "$p" >>"$work/p"; echo "$q / $p" | bc -l >>"$work/r"
  done
  q=$(median <"$work/q"); p=$(median <"$work/p")
  printf '%-5s QuillonPlay median %.3f s, %s median %.3f s, ratio %.2f, run by run %.2f (target <= 1.1)\n' \
    "$label" "$q" "$1" "$p" "$(echo "$q / $p" | bc -l)" "$(median <"$work/r")"
}

compare FLAC "$work/long.flac" flac -s -d -f -o /dev/null "$work/long.flac"
compare Ogg "$work/long.ogg" oggdec -Q -o /dev/null "$work/long.ogg"
