#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The silence a queue leaves between two files, as the sink plays it: QuillonPlay against aplay,
# in one run, in real time. Both play into a PulseAudio null sink this script starts (paced like
# a sound card) through ALSA's default device, while parec records the sink's monitor; the gap
# is the longest quiet stretch between the first and the last sound of the recording. Each
# figure is a median of 5 runs, alternating:
#  1. same format: two 1 s files (44.1 kHz stereo noise): QuillonPlay queues them in the same
#     device buffers (target: no gap at all);
#  2. another rate: a 48 kHz file then a 44.1 kHz one: QuillonPlay opens the device again
#     (target: under 50 ms).
# aplay, which opens the device afresh for every file, is the peer for both. The sound heard in
# all (gap excluded) shows that nothing of either file was lost (2000 ms).
# The sink runs without rewinds, so that its monitor shows what it plays: with them, a stream's
# start reaches the monitor late, and a null sink holds every new stream, of any client, for
# about a second before it plays it.
# The same two figures follow, in wall time, for QuillonPlay alone on its own real-time "Null
# output", where no sound server comes into a reopen.
# Usage: bench/queue_gap.sh [build-dir]     Needs sox, aplay, pulseaudio, parec, python3, bc.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
play=$build/bin/QuillonPlay
# shellcheck source=bench/common.sh
. "$(dirname "$0")/common.sh"
for tool in pulseaudio parec; do
  if ! command -v $tool >/dev/null; then
    echo "$tool is not installed; skipping (apt-get install pulseaudio pulseaudio-utils)"
    exit 0
  fi
done
rate=48000
start_pulse "rate=$rate norewinds=1"

sox -n -r 44100 -c 2 -b 16 "$work/a44.wav" synth 1 whitenoise gain -3
sox -n -r 44100 -c 2 -b 16 "$work/b44.wav" synth 1 whitenoise gain -3
sox -n -r 48000 -c 2 -b 16 "$work/a48.wav" synth 1 whitenoise gain -3
sox "$work/a44.wav" "$work/b44.wav" "$work/ab44.wav"

# "gap_ms sound_ms" of a recording: the longest quiet run between its first and last sound.
gap() {
  python3 - "$1" "$rate" <<'PY'
import array, sys
a = array.array('h'); a.frombytes(open(sys.argv[1], 'rb').read()); rate = int(sys.argv[2])
left = a[0::2]; quiet = 64
loud = [i for i, x in enumerate(left) if abs(x) > quiet]
if not loud: print("nan nan"); sys.exit()
first, last = loud[0], loud[-1]
best = run = 0
for x in left[first:last + 1]:
    run = run + 1 if abs(x) <= quiet else 0
    best = max(best, run)
print(f"{best * 1000 / rate:.2f} {(last + 1 - first - best) * 1000 / rate:.1f}")
PY
}
recorded() {  # recorded OUT cmd...: plays, recording the monitor, and appends "gap sound" to OUT
  local out=$1; shift
  parec --raw --format=s16le --rate=$rate --channels=2 --device=bench.monitor --latency-msec=20 "$work/rec.raw" &
  local rec=$!
  sleep 0.3
  if ! "$@" >/dev/null 2>"$work/err"; then echo "failed: $* ($(cat "$work/err"))" >&2; exit 1; fi
  if grep -q "Null output" "$work/err"; then echo "QuillonPlay fell back to Null output" >&2; exit 1; fi
  sleep 0.3
  kill -INT $rec; wait $rec 2>/dev/null || true
  gap "$work/rec.raw" >>"$work/$out"
}
wall() {
  local s e
  s=$(date +%s.%N)
  if ! "$@" >/dev/null 2>"$work/err"; then echo "failed: $* ($(cat "$work/err"))" >&2; exit 1; fi
  e=$(date +%s.%N)
  echo "$e - $s" | bc -l
}
for f in qpair qrate apair arate none npair nrate; do : >"$work/$f"; done
for _ in 1 2 3 4 5; do
  recorded qpair "$play" "$work/a44.wav" "$work/b44.wav"
  recorded qrate "$play" "$work/a48.wav" "$work/b44.wav"
  recorded apair aplay -q "$work/a44.wav" "$work/b44.wav"
  recorded arate aplay -q "$work/a48.wav" "$work/b44.wav"
  wall "$play" -d null "$work/ab44.wav" >>"$work/none"
  wall "$play" -d null "$work/a44.wav" "$work/b44.wav" >>"$work/npair"
  wall "$play" -d null "$work/a48.wav" "$work/b44.wav" >>"$work/nrate"
done
col() { awk -v c="$2" '{print $c}' "$work/$1" | median; }
printf 'same-format boundary, silence heard: QuillonPlay %.2f ms, aplay %.2f ms (target 0); sound %s / %s ms\n' \
  "$(col qpair 1)" "$(col apair 1)" "$(col qpair 2)" "$(col apair 2)"
printf 'reopen for another rate, silence heard: QuillonPlay %.2f ms, aplay %.2f ms (target < 50 ms); sound %s / %s ms\n' \
  "$(col qrate 1)" "$(col arate 1)" "$(col qrate 2)" "$(col arate 2)"
echo "each run (gap ms, sound ms): QuillonPlay pair $(tr '\n' ',' <"$work/qpair") rate $(tr '\n' ',' <"$work/qrate")"
echo "                             aplay pair $(tr '\n' ',' <"$work/apair") rate $(tr '\n' ',' <"$work/arate")"
ms() { echo "($1) * 1000" | bc -l; }
none=$(median <"$work/none"); npair=$(median <"$work/npair"); nrate=$(median <"$work/nrate")
printf 'Null output, wall: one file %.3f s, pair %.3f s, rates %.3f s; boundary %+.1f ms, reopen %+.1f ms\n' \
  "$none" "$npair" "$nrate" "$(ms "$npair - $none")" "$(ms "$nrate - $npair")"
