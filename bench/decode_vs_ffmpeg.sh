#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# QuillonPlay against ffmpeg decoding the same compressed files, in one run. QuillonPlay plays
# through ALSA's file plugin over null (no pacing: as fast as the device takes data); ffmpeg
# decodes to 16-bit PCM into /dev/null. Median wall time of 7 runs each, alternating, the
# ratio QuillonPlay / ffmpeg against its target:
#   10 minutes of IMA ADPCM in WAV   (target <= 1.2)
#   10 minutes of MP3                (target <= 1.1)
#   10 minutes of WMA version 2      (target <= 1.1)
#   the APE fixture, decoded 40 times in one process each (target <= 1.1); skipped when the
#   fixture is absent or QuillonPlay does not play it;
# and the median of the ratios of each run to the ffmpeg run beside it, which a machine whose
# load drifts during the benchmark disturbs less.
# Before the timed runs, one untimed run of each tool checks that both decode the file and
# that QuillonPlay's output is as long as ffmpeg's (within 1 %).
# Usage: bench/decode_vs_ffmpeg.sh [build-dir]     Needs sox, ffmpeg, lame (setup.sh).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)
play=$build/bin/QuillonPlay
ape_fixture=$here/../../shared/fixtures/ape/mac-399.ape
runs=7
ape_repeats=40
# shellcheck source=bench/common.sh
. "$(dirname "$0")/common.sh"

for tool in sox ffmpeg lame bc; do
  command -v "$tool" >/dev/null || { echo "decode_vs_ffmpeg: $tool is not installed"; exit 1; }
done
[ -x "$play" ] || { echo "decode_vs_ffmpeg: no QuillonPlay in $build/bin"; exit 1; }

# Every byte QuillonPlay plays goes to the file named here: /dev/null for the timed runs.
conf() {
  cat >"$work/asound-$1.conf" <<CONF
pcm.!default { type file slave.pcm { type null } file "$2" format "raw" }
CONF
}
conf null /dev/null
conf capture "$work/capture.raw"

# Wall seconds of a command that must succeed; a limit keeps a run that fell back to
# real-time output from holding the benchmark for minutes.
wall() {
  local s e
  s=$(date +%s.%N)
  timeout 300 "$@" >/dev/null 2>"$work/stderr" || { echo "decode_vs_ffmpeg: failed: $*" >&2; cat "$work/stderr" >&2; return 1; }
  e=$(date +%s.%N)
  echo "$e - $s" | bc -l
}

# QuillonPlay must reach the file plugin: a short WAV plays in well under its length there,
# while a fallback to the real-time "Null output" would take all of it.
sox -n -r 44100 -c 2 -b 16 "$work/probe.wav" synth 5 sine 440
t=$(wall env ALSA_CONFIG_PATH="$work/asound-null.conf" "$play" "$work/probe.wav")
if grep -q "Null output" "$work/stderr" || [ "$(echo "$t > 2.5" | bc)" = 1 ]; then
  echo "decode_vs_ffmpeg: QuillonPlay did not play through the file plugin (5 s took $t s)"
  exit 1
fi

echo "== Making the files (10 minutes, 44.1 kHz stereo: a tone on the left, pink noise on the right) =="
sox -n -r 44100 -c 2 -b 16 "$work/src.wav" synth 600 sine 440 pinknoise gain -6
ffmpeg -nostdin -v error -i "$work/src.wav" -c:a adpcm_ima_wav -y "$work/ima.wav"
lame --quiet -b 192 "$work/src.wav" "$work/long.mp3"
ffmpeg -nostdin -v error -i "$work/src.wav" -c:a wmav2 -b:a 192k -y "$work/long.wma"

# One row: an untimed check of both tools on one file, then $runs timed runs of each,
# alternating. $1 label, $2 target, $3 the file checked, $4 ffmpeg's input options, then
# QuillonPlay's arguments. The file plugin starts its output anew at each file, so the check
# plays a single one.
row() {
  local label=$1 target=$2 checked=$3 peer_input=$4
  shift 4
  ALSA_CONFIG_PATH=$work/asound-capture.conf timeout 300 "$play" "$checked" >/dev/null 2>"$work/stderr" || {
    echo "$label: QuillonPlay does not play it; skipped ($(tail -n 1 "$work/stderr"))"
    return 0
  }
  local qbytes pbytes
  qbytes=$(stat -c %s "$work/capture.raw")
  pbytes=$(ffmpeg -nostdin -v quiet -i "$checked" -f s16le - | wc -c)
  if [ "$pbytes" -eq 0 ] || [ "$(echo "d = $qbytes - $pbytes; if (d < 0) d = -d; d * 100 > $pbytes" | bc)" = 1 ]; then
    echo "$label: QuillonPlay played $qbytes bytes, ffmpeg decoded $pbytes: not the same audio; skipped"
    return 0
  fi
  : >"$work/q"
  : >"$work/p"
  : >"$work/r"
  local q p
  for _ in $(seq "$runs"); do
    q=$(wall env ALSA_CONFIG_PATH="$work/asound-null.conf" "$play" "$@")
    # shellcheck disable=SC2086  # the peer's input is a list of options
    p=$(wall ffmpeg -nostdin -v quiet $peer_input -f s16le -y /dev/null)
    echo "$q" >>"$work/q"; echo "$p" >>"$work/p"; echo "$q / $p" | bc -l >>"$work/r"
  done
  q=$(median <"$work/q")
  p=$(median <"$work/p")
  printf '%s: QuillonPlay median %.3f s, ffmpeg median %.3f s, ratio %.2f, run by run %.2f (target <= %s)\n' \
    "$label" "$q" "$p" "$(echo "$q / $p" | bc -l)" "$(median <"$work/r")" "$target"
}

echo "== Decoding as fast as possible: median of $runs runs each =="
for f in "IMA ADPCM WAV, 10 min:1.2:ima.wav" "MP3 192 kbit/s, 10 min:1.1:long.mp3" "WMA v2 192 kbit/s, 10 min:1.1:long.wma"; do
  IFS=: read -r label target file <<<"$f"
  row "$label" "$target" "$work/$file" "-i $work/$file" "$work/$file"
done
if [ -f "$ape_fixture" ]; then
  # The fixture lasts a few seconds: each tool decodes it $ape_repeats times in one process.
  cp "$ape_fixture" "$work/fixture.ape"
  apes=()
  : >"$work/ape.list"
  for _ in $(seq "$ape_repeats"); do
    apes+=("$work/fixture.ape")
    echo "file '$work/fixture.ape'" >>"$work/ape.list"
  done
  row "APE (fixture x $ape_repeats)" 1.1 "$work/fixture.ape" "-f concat -safe 0 -i $work/ape.list" "${apes[@]}"
else
  echo "APE: the fixture $ape_fixture is absent; skipped"
fi
